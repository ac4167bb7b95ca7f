// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// A private directory under /tmp for one peer's configuration, keys and logs,
// removed with everything in it when its owner goes.
#pragma once

#include <string>
#include <string_view>

namespace varnock::peers {

class TempDir {
 public:
  // Throws std::runtime_error if the directory cannot be made.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(std::string_view name) const;
  // Writes `contents` to File(name) and returns that path.
  std::string Write(std::string_view name, std::string_view contents) const;

 private:
  std::string path_;
};

// The whole file, or "" if it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace varnock::peers
