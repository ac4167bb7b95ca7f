// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/trust_store.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <memory>
#include <string_view>

#include "client/cause_table.h"

namespace varnock {
namespace {

// Hashed CA directories: Debian, Ubuntu, Alpine and openSUSE keep one at
// /etc/ssl/certs (on Fedora that name leads to an unhashed directory);
// Fedora and RHEL 9 keep theirs under /etc/pki/ca-trust.
constexpr std::array<std::string_view, 3> kCaDirs = {
    "/etc/ssl/certs",
    "/etc/pki/ca-trust/extracted/pem/directory-hash",
    "/var/lib/ca-certificates/openssl",
};

// CA bundles, in the order the distributions are listed.
constexpr std::array<std::string_view, 6> kCaBundles = {
    "/etc/ssl/certs/ca-certificates.crt",  // Debian, Ubuntu, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",    // Fedora, RHEL
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL 7+
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/var/lib/ca-certificates/ca-bundle.pem",             // openSUSE
    "/etc/ssl/cert.pem",                                  // Alpine
};

// OpenSSL finds a root in a directory by a name made of the hash of its
// subject: eight hex digits, a dot and a number ("5ad8a5d6.0").
bool IsHashName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i == 8) continue;
    const char c = name[i];
    const bool digit = c >= '0' && c <= '9';
    if (i < 8 ? !(digit || (c >= 'a' && c <= 'f')) : !digit) return false;
  }
  return true;
}

// POSIX calls rather than std::filesystem, which would bring the C++
// library's locale and stream machinery into the static program.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

bool IsHashedDirectory(const std::string& dir) {
  const std::unique_ptr<DIR, DirCloser> stream(opendir(dir.c_str()));
  if (!stream) return false;
  while (const dirent* entry = readdir(stream.get())) {
    if (IsHashName(entry->d_name)) return true;
  }
  return false;
}

bool IsNonEmptyFile(const std::string& file) {
  struct stat info{};
  return stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         info.st_size > 0;
}

std::string SystemCaDir(const std::string& root) {
  for (std::string_view dir : kCaDirs) {
    const std::string path = root + std::string(dir);
    if (IsHashedDirectory(path)) return path;
  }
  return "";
}

std::string SystemCaBundle(const std::string& root) {
  for (std::string_view file : kCaBundles) {
    const std::string path = root + std::string(file);
    if (IsNonEmptyFile(path)) return path;
  }
  return "";
}

}  // namespace

Result<TrustRoots> FindTrustRoots(const std::string& ca_file,
                                  const std::string& ca_dir,
                                  const std::string& root) {
  if (!ca_file.empty()) {
    struct stat info{};
    // A missing file is named when it is read (ReadTrustFile).
    if (stat(ca_file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      const std::string_view details[] = {ca_file, "is not a regular file"};
      return {{}, CauseError(Cause::kTrustFileRefused, details)};
    }
  }
  TrustRoots roots{ca_file, ca_dir};
  // Each of the two replaces only its own kind of the system's roots.
  if (roots.ca_dir.empty()) roots.ca_dir = SystemCaDir(root);
  // The system's bundle is read only when there is no directory to look
  // roots up in: parsing all of it costs more than the rest of a check.
  if (roots.ca_file.empty() && (!ca_dir.empty() || roots.ca_dir.empty())) {
    roots.ca_file = SystemCaBundle(root);
  }
  if (roots.ca_file.empty() && roots.ca_dir.empty()) {
    return {{}, CauseError(Cause::kNoTrustRoots)};
  }
  return {roots, Error()};
}

}  // namespace varnock
