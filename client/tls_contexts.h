// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors
//
// What the client adds to each TLS context libcurl makes, the proxy's and
// the server's alike: the lookup in hashed directories, the highest protocol
// version that OpenSSL's configuration allows (libcurl lifts it), a record of
// how each handshake's certificate verification ended, since libcurl loses
// that behind an https proxy, and the key log SSLKEYLOGFILE asks for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/trust_files.h"
#include "client/unique_fd.h"

namespace varnock {

class TlsContexts {
 public:
  // `dirs` may be null; when not, it must outlive this object.
  explicit TlsContexts(HashedDirectories* dirs) : dirs_(dirs) {}
  TlsContexts(const TlsContexts&) = delete;
  TlsContexts& operator=(const TlsContexts&) = delete;

  // Prepares an OpenSSL SSL_CTX that libcurl is about to use; false when it
  // cannot, also when OpenSSL was refused a shared module its configuration
  // asks for (SharedModuleRefusal(), client/shared_modules.h): it would run
  // without it. This object must outlive the context.
  //
  // The first call opens the key log, when SSLKEYLOGFILE names one: a
  // regular file on an ordinary file system, owned by the effective user,
  // with no other link, opened without following a link as its last
  // component (links among the directories are followed), appended to, and
  // created with mode 0600 whatever the umask. Every context's secrets go
  // through that one descriptor, and through no other: a path that is
  // anything else (a link, a FIFO, a directory, another user's file, a file
  // with a second name) gives no key log.
  bool Prepare(void* ssl_ctx);

  // Forgets the contexts of the previous request.
  void StartRequest() { contexts_.clear(); }

  // The contexts prepared since StartRequest(), in the order libcurl made
  // them: behind an https proxy, the proxy's comes first.
  int prepared() const { return static_cast<int>(contexts_.size()); }

  // The X509_V_ERR_* code that failed the verification in the context made
  // `index`-th since StartRequest(), or X509_V_OK (0).
  long VerifyError(int index) const;

 private:
  struct Context {
    const void* ssl_ctx = nullptr;
    long verify_error = 0;
  };

  static TlsContexts* Of(const SSL* ssl);
  static int OnVerify(int ok, X509_STORE_CTX* store);
  static void OnKeyLog(const SSL* ssl, const char* line);

  HashedDirectories* dirs_;
  std::optional<int> max_version_;   // from the configuration; 0 for none
  std::optional<UniqueFd> key_log_;  // opened by the first Prepare()
  std::vector<Context> contexts_;
};

// OpenSSL's words for an X509_V_ERR_* code, as libcurl quotes them after
// "SSL certificate problem: ".
std::string VerifyErrorText(long error);

}  // namespace varnock
