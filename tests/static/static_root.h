// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// An otherwise empty root directory that holds the static program alone,
// and runs of the program chrooted into it: the program as it meets a
// distroless container image. chroot needs root.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/run_program.h"
#include "tests/peers/temp_dir.h"

namespace varnock::statics {

// Whether the tests may chroot and make mount namespaces.
bool IsRoot();

class StaticRoot {
 public:
  // Copies the program to /varnock-client in a fresh directory.
  StaticRoot();

  const std::string& path() const { return dir_.path(); }
  // Writes a file at `path` inside the root, making its directories.
  void Write(const std::string& path, const std::string& contents) const;
  // Makes a symbolic link at `path` inside the root.
  void Link(const std::string& path, const std::string& target) const;
  // Copies the files and links of `from` (outside) into `to` (inside).
  void CopyDirectory(const std::string& from, const std::string& to) const;

  // Runs /varnock-client chrooted into the root, with `env` its whole
  // environment.
  e2e::ProgramResult Run(const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}) const;

 private:
  peers::TempDir dir_;
};

}  // namespace varnock::statics
