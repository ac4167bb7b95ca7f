// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors
#include "client/tls_contexts.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "client/environment.h"
#include "client/shared_modules.h"

namespace varnock {
namespace {

// Where a context keeps a pointer back to its TlsContexts. libcurl uses the
// SSL object's application data, so a slot of our own is asked for.
int ExIndex() {
  static const int index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

struct CtxDeleter {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// The highest version OpenSSL's configuration (MaxProtocol) allows, which a
// fresh context gets; 0 when it sets none.
int ConfiguredMaxVersion() {
  const std::unique_ptr<SSL_CTX, CtxDeleter> fresh(
      SSL_CTX_new(TLS_client_method()));
  return fresh ? static_cast<int>(SSL_CTX_get_max_proto_version(fresh.get()))
               : 0;
}

// Whether the open file `fd` may take the TLS secrets: a regular file on an
// ordinary file system (a FIFO would block the writer, a kernel interface
// would take them as commands), the effective user's (another user's file
// would hand them to that user), with one link (a second name may be another
// user's way in, or someone's precious file).
bool IsOwnKeyLog(int fd) {
  struct stat info{};
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
         info.st_uid == geteuid() && info.st_nlink == 1 &&
         !IsOnKernelFileSystem(fd);
}

// The key log SSLKEYLOGFILE names; invalid for none. O_NOFOLLOW: a link
// planted in a shared directory would choose where the secrets go.
UniqueFd OpenKeyLog() {
  const std::string path = EnvironmentValue("SSLKEYLOGFILE");
  if (path.empty()) return UniqueFd();
  constexpr int kFlags =
      O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd fd(open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
  if (fd.valid()) {
    // The umask narrowed the mode; the process's own umask is left alone,
    // for a library caller's other threads share it.
    if (fchmod(fd.get(), 0600) != 0) return UniqueFd();
  } else if (errno == EEXIST) {
    // A device is not even opened for writing (closing a tape rewinds it);
    // the descriptor is what decides, should the name change meanwhile.
    struct stat named{};
    if (lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
      return UniqueFd();
    }
    fd = UniqueFd(open(path.c_str(), kFlags));
  }
  if (!fd.valid() || !IsOwnKeyLog(fd.get())) return UniqueFd();
  return fd;
}

}  // namespace

bool TlsContexts::Prepare(void* ssl_ctx) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  // OpenSSL has read its configuration by now, for this context exists.
  if (!SharedModuleRefusal().empty()) return false;
  if (dirs_ != nullptr && !dirs_->InstallInto(ctx)) return false;
  // libcurl sets the highest version to "any" unless told one, which would
  // override the configuration's; the lowest it leaves as configured.
  if (!max_version_) max_version_ = ConfiguredMaxVersion();
  if (*max_version_ != 0 && SSL_CTX_get_max_proto_version(ctx) == 0 &&
      !SSL_CTX_set_max_proto_version(ctx, *max_version_)) {
    return false;
  }
  if (ExIndex() < 0 || !SSL_CTX_set_ex_data(ctx, ExIndex(), this)) {
    return false;
  }
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), OnVerify);
  if (!key_log_) key_log_ = OpenKeyLog();
  // Set either way: a libcurl that a program started itself, with the
  // variable in sight, has set a callback of its own.
  SSL_CTX_set_keylog_callback(ctx, key_log_->valid() ? OnKeyLog : nullptr);
  contexts_.push_back({ctx, X509_V_OK});
  return true;
}

long TlsContexts::VerifyError(int index) const {
  return index >= 0 && index < prepared() ? contexts_[index].verify_error
                                          : X509_V_OK;
}

// The object that prepared the context of `ssl`, or null.
TlsContexts* TlsContexts::Of(const SSL* ssl) {
  const SSL_CTX* ctx = ssl == nullptr ? nullptr : SSL_get_SSL_CTX(ssl);
  return ctx == nullptr
             ? nullptr
             : static_cast<TlsContexts*>(SSL_CTX_get_ex_data(ctx, ExIndex()));
}

// Notes the first failure of a verification, and leaves the verdict as
// OpenSSL made it.
int TlsContexts::OnVerify(int ok, X509_STORE_CTX* store) {
  if (ok) return ok;
  const auto* ssl = static_cast<const SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  TlsContexts* self = Of(ssl);
  if (self == nullptr) return ok;
  const SSL_CTX* ctx = SSL_get_SSL_CTX(ssl);
  for (Context& context : self->contexts_) {
    if (context.ssl_ctx == ctx && context.verify_error == X509_V_OK) {
      context.verify_error = X509_STORE_CTX_get_error(store);
    }
  }
  return ok;
}

// One line of secrets, in the key log format OpenSSL gives it.
void TlsContexts::OnKeyLog(const SSL* ssl, const char* line) {
  const TlsContexts* self = Of(ssl);
  if (self == nullptr || !self->key_log_ || !self->key_log_->valid()) return;
  const std::string text = std::string(line) + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t wrote = write(self->key_log_->get(), text.data() + written,
                                text.size() - written);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    written += static_cast<std::size_t>(wrote);
  }
}

std::string VerifyErrorText(long error) {
  return X509_verify_cert_error_string(error);
}

}  // namespace varnock
