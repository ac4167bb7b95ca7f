// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Reading trusted roots without handing a path to the TLS library: a file
// named by the environment may be a FIFO, a terminal, a kernel interface or
// huge, and the library would block on it or read it whole. Here every file
// is opened without blocking, checked on the descriptor that is then read,
// and read once, up to a size limit.
#pragma once

#include <openssl/x509_vfy.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "client/unique_fd.h"
#include "varnock/error.h"

namespace varnock {

// The largest trust file read, a bundle or one file of a hashed directory.
// Debian's whole bundle is 215 KiB. The TLS library takes in a bundle at a
// cost that grows faster than its number of certificates: at this size,
// packed with small EC roots, about 900 of them, it took 0.2 s on amd64 and
// 2.0-2.5 s on the other architectures under qemu-user; at 1 MiB the
// emulated ones reached the five-second deadline (bench/trust-limit.sh).
inline constexpr std::size_t kMaxTrustFileBytes = 512 * 1024;

// The contents of `path`, which must be a regular file on an ordinary file
// system (not procfs, sysfs or another kernel interface) of at most
// kMaxTrustFileBytes. Errors name the path and the reason, never the
// contents.
Result<std::string> ReadTrustFile(const std::string& path);

// Whether the open file `fd` lies on a kernel file system (procfs, sysfs and
// the like), whose "regular files" are interfaces, not data.
bool IsOnKernelFileSystem(int fd);

// Roots looked up by subject in hashed directories ("<hash>.<n>"), each file
// read through ReadTrustFile. Unlike the TLS library's own directory lookup,
// which stops at the first file of a chain that fails, every file that is
// refused, unreadable or not PEM is skipped for the next number: one bad
// entry must not hide the good roots after it. Must outlive every TLS
// context it is installed into.
class HashedDirectories {
 public:
  // `dirs` is a ':'-separated list. Each directory is opened here, once, and
  // its files are looked up through that descriptor; one that cannot be
  // searched (not a directory, a link loop, a name too long, no search
  // permission) adds no roots, and is named in refusal() once a lookup has
  // passed it. One that does not exist adds none either, silently.
  explicit HashedDirectories(const std::string& dirs);
  HashedDirectories(const HashedDirectories&) = delete;
  HashedDirectories& operator=(const HashedDirectories&) = delete;

  // Adds the lookup to the certificate store of an OpenSSL SSL_CTX; false
  // when the TLS library cannot make it.
  bool InstallInto(void* ssl_ctx);

  // Why the first directory or hashed file that was skipped (a directory that
  // cannot be searched; a file refused, unreadable or not PEM) was skipped;
  // empty when none was.
  const std::string& refusal() const { return refusal_; }

  // kOutOfDescriptors, kSystemOutOfDescriptors or kOutOfMemory when opening
  // a directory or one of its files failed for want of them: the process's
  // shortage, not the file's fault, so no refusal. kNone when none did.
  Cause shortage() const { return shortage_; }

 private:
  struct MethodDeleter {
    void operator()(X509_LOOKUP_METHOD* method) const {
      X509_LOOKUP_meth_free(method);
    }
  };

  struct Directory {
    std::string path;
    UniqueFd fd;          // opened without read permission; invalid when
                          // the directory cannot be used
    std::string refusal;  // why it cannot be; empty when it is missing
  };

  static int GetBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type,
                          const X509_NAME* name, X509_OBJECT* ret);
  // Adds the roots of "<dir>/<hash>.0", ".1", ... to `store`, up to the
  // first number that has no file.
  void Load(const Directory& dir, unsigned long hash, X509_STORE* store);
  void Remember(const std::string& refused);
  void NoteShortage(Cause shortage);

  std::vector<Directory> dirs_;
  std::unique_ptr<X509_LOOKUP_METHOD, MethodDeleter> method_;
  std::string refusal_;
  Cause shortage_ = Cause::kNone;
};

}  // namespace varnock
