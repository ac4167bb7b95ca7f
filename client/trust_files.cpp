// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/trust_files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "client/cause_table.h"

namespace varnock {
namespace {

// Kernel file systems whose "regular files" are interfaces, not data: reading
// one may block (/proc/kmsg), consume what others need, or never end.
constexpr std::array<unsigned long, 14> kPseudoFileSystems = {
    PROC_SUPER_MAGIC,    SYSFS_MAGIC,
    DEBUGFS_MAGIC,       SECURITYFS_MAGIC,
    TRACEFS_MAGIC,       CGROUP_SUPER_MAGIC,
    CGROUP2_SUPER_MAGIC, SELINUX_MAGIC,
    SMACK_MAGIC,         PSTOREFS_MAGIC,
    EFIVARFS_MAGIC,      BPF_FS_MAGIC,
    BINFMTFS_MAGIC,      0x62656570 /* configfs */,
};

Error Refused(const std::string& path, std::string_view why) {
  const std::string_view details[] = {path, why};
  return CauseError(Cause::kTrustFileRefused, details);
}

// The cause an open's errno names when the process, not the file, ran
// short; kNone for any other.
Cause ShortageOf(int error) {
  switch (error) {
    case EMFILE:
      return Cause::kOutOfDescriptors;
    case ENFILE:
      return Cause::kSystemOutOfDescriptors;
    case ENOMEM:
      return Cause::kOutOfMemory;
    default:
      return Cause::kNone;
  }
}

bool IsShortage(Cause cause) {
  return cause == Cause::kOutOfDescriptors ||
         cause == Cause::kSystemOutOfDescriptors ||
         cause == Cause::kOutOfMemory;
}

// ReadTrustFile of `name` in the directory `dir_fd` (AT_FDCWD or an open
// directory), which is `path`; `missing` tells a file that does not exist
// from one that was refused.
Error ReadInto(int dir_fd, const std::string& name, const std::string& path,
               std::string& out, bool& missing) {
  missing = false;
  // Non-blocking: opening a FIFO for reading would otherwise wait for a
  // writer. The checks below are made on this descriptor, so the file cannot
  // be swapped between them and the read.
  const UniqueFd fd(openat(dir_fd, name.c_str(),
                           O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    missing = errno == ENOENT;
    // The process ran short, not the file: the shortage is the cause.
    if (const Cause shortage = ShortageOf(errno); shortage != Cause::kNone) {
      return CauseError(shortage);
    }
    // The text the TLS library gave when it opened the file itself.
    return CauseError(Cause::kTrustFile, path + ": " + std::strerror(errno));
  }
  struct stat info{};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return Refused(path, "is not a regular file");
  }
  if (IsOnKernelFileSystem(fd.get())) {
    return Refused(path, "is not on an ordinary file system");
  }
  const std::string too_large =
      "is larger than " + std::to_string(kMaxTrustFileBytes) + " bytes";
  if (info.st_size > static_cast<off_t>(kMaxTrustFileBytes)) {
    return Refused(path, too_large);
  }
  // Sized from fstat, growing if the file did since; one byte more than
  // allowed tells a file that grew past the limit.
  out.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t size = 0;
  for (;;) {
    if (size == out.size()) {
      if (out.size() > kMaxTrustFileBytes) break;
      out.resize(std::min(out.size() * 2, kMaxTrustFileBytes + 1));
    }
    const ssize_t got = read(fd.get(), out.data() + size, out.size() - size);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return Refused(path,
                     std::string("cannot be read: ") + std::strerror(errno));
    }
    size += static_cast<std::size_t>(got);
  }
  if (size > kMaxTrustFileBytes) {
    out.clear();
    return Refused(path, too_large);
  }
  out.resize(size);
  return Error();
}

// Adds the certificates of a PEM text to `store`; false when the text does
// not parse or holds none. What the parser queued is taken off OpenSSL's
// error queue again: libcurl reports the oldest queued error, which would
// hide the handshake's own failure behind a file the lookup got past.
bool AddCertificates(const std::string& pem, X509_STORE* store) {
  ERR_set_mark();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  STACK_OF(X509_INFO)* infos =
      bio == nullptr ? nullptr
                     : PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  int added = 0;
  for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509)) {
      ++added;
    }
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  ERR_pop_to_mark();
  return added > 0;
}

}  // namespace

bool IsOnKernelFileSystem(int fd) {
  struct statfs fs{};
  return fstatfs(fd, &fs) != 0 ||
         std::find(kPseudoFileSystems.begin(), kPseudoFileSystems.end(),
                   static_cast<unsigned long>(fs.f_type)) !=
             kPseudoFileSystems.end();
}

Result<std::string> ReadTrustFile(const std::string& path) {
  Result<std::string> result;
  bool missing = false;
  result.error = ReadInto(AT_FDCWD, path, path, result.value, missing);
  return result;
}

HashedDirectories::HashedDirectories(const std::string& dirs)
    : method_(X509_LOOKUP_meth_new("varnock hashed directories")) {
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start) {
      Directory dir{dirs.substr(start, end - start), UniqueFd(), ""};
      // "<dir>/." is looked up in the directory, so it opens only where the
      // directory may be searched; O_PATH needs no permission to read it.
      dir.fd.reset(
          open((dir.path + "/.").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      const Cause shortage = dir.fd.valid() ? Cause::kNone : ShortageOf(errno);
      if (shortage != Cause::kNone) {
        NoteShortage(shortage);
      } else if (!dir.fd.valid() && errno != ENOENT) {
        dir.refusal = "trusted roots directory " + dir.path +
                      (errno == ENOTDIR ? std::string(" is not a directory")
                                        : std::string(" cannot be searched: ") +
                                              std::strerror(errno));
      }
      dirs_.push_back(std::move(dir));
    }
    start = end + 1;
  }
  if (method_) {
    X509_LOOKUP_meth_set_get_by_subject(method_.get(), GetBySubject);
  }
}

bool HashedDirectories::InstallInto(void* ssl_ctx) {
  if (!method_) return false;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method_.get());
  if (lookup == nullptr) return false;
  X509_LOOKUP_set_method_data(lookup, reinterpret_cast<char*>(this));
  return true;
}

void HashedDirectories::Load(const Directory& dir, unsigned long hash,
                             X509_STORE* store) {
  for (int n = 0;; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%08lx.%d", hash, n);
    const std::string path = dir.path + "/" + name;
    std::string pem;
    bool missing = false;
    if (Error refused = ReadInto(dir.fd.get(), name, path, pem, missing)) {
      if (missing) return;
      if (IsShortage(refused.cause())) {
        NoteShortage(refused.cause());
        return;
      }
      Remember(refused.text());
      // Only a file that is there leads on to the next number: a failure of
      // the directory itself (its permission taken away since it was
      // opened) or of the process (out of descriptors) would otherwise
      // repeat for every number.
      struct stat entry{};
      if (fstatat(dir.fd.get(), name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return;
    } else if (!AddCertificates(pem, store)) {
      Remember(Refused(path, "holds no valid PEM certificate").text());
    }
  }
}

void HashedDirectories::NoteShortage(Cause shortage) {
  if (shortage_ == Cause::kNone) shortage_ = shortage;
}

void HashedDirectories::Remember(const std::string& refused) {
  if (refusal_.empty()) refusal_ = refused;
}

// Called by the TLS library for a subject whose certificate its store lacks.
// As its own directory lookup does, it adds what it finds to the store and
// returns the store's object without a reference of its own.
int HashedDirectories::GetBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type,
                                    const X509_NAME* name, X509_OBJECT* ret) {
  auto* self =
      reinterpret_cast<HashedDirectories*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (type != X509_LU_X509 || name == nullptr || self == nullptr ||
      store == nullptr) {
    return 0;
  }
  int ok = 0;
  const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  if (!ok) return 0;
  for (const Directory& dir : self->dirs_) {
    if (!dir.fd.valid()) {
      if (!dir.refusal.empty()) self->Remember(dir.refusal);
      continue;
    }
    self->Load(dir, hash, store);
    if (!X509_STORE_lock(store)) return 0;
    X509_OBJECT* found = X509_OBJECT_retrieve_by_subject(
        X509_STORE_get0_objects(store), X509_LU_X509, name);
    X509* cert = found == nullptr ? nullptr : X509_OBJECT_get0_X509(found);
    X509_STORE_unlock(store);
    if (cert != nullptr) {
      // The caller takes its own reference; the store keeps the certificate.
      if (!X509_OBJECT_set1_X509(ret, cert)) return 0;
      X509_free(cert);
      return 1;
    }
  }
  return 0;
}

}  // namespace varnock
