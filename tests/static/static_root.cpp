// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "tests/static/static_root.h"

#include <unistd.h>

#include <filesystem>

#include "tests/e2e/client_program.h"

namespace varnock::statics {

namespace fs = std::filesystem;

bool IsRoot() { return ::geteuid() == 0; }

StaticRoot::StaticRoot() {
  fs::copy_file(e2e::ClientPath(), dir_.File("varnock-client"));
}

void StaticRoot::Write(const std::string& path,
                       const std::string& contents) const {
  const fs::path full = dir_.path() + path;
  fs::create_directories(full.parent_path());
  dir_.Write(path.substr(1), contents);
}

void StaticRoot::Link(const std::string& path,
                      const std::string& target) const {
  const fs::path full = dir_.path() + path;
  fs::create_directories(full.parent_path());
  fs::create_symlink(target, full);
}

void StaticRoot::CopyDirectory(const std::string& from,
                               const std::string& to) const {
  fs::create_directories(dir_.path() + to);
  fs::copy(from, dir_.path() + to,
           fs::copy_options::copy_symlinks | fs::copy_options::recursive);
}

e2e::ProgramResult StaticRoot::Run(const std::vector<std::string>& args,
                                   const std::vector<std::string>& env) const {
  std::vector<std::string> argv = {"chroot", dir_.path(), "/varnock-client"};
  argv.insert(argv.end(), args.begin(), args.end());
  return e2e::RunProgram(
      {.path = "/usr/sbin/chroot", .argv = argv, .env = env});
}

}  // namespace varnock::statics
