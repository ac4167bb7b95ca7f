// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors
#include "client/tls_contexts.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <memory>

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

}  // namespace

bool TlsContexts::Prepare(void* ssl_ctx) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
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
  contexts_.push_back({ctx, X509_V_OK});
  return true;
}

long TlsContexts::VerifyError(int index) const {
  return index >= 0 && index < prepared() ? contexts_[index].verify_error
                                          : X509_V_OK;
}

// Notes the first failure of a verification, and leaves the verdict as
// OpenSSL made it.
int TlsContexts::OnVerify(int ok, X509_STORE_CTX* store) {
  if (ok) return ok;
  const auto* ssl = static_cast<const SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const SSL_CTX* ctx = ssl == nullptr ? nullptr : SSL_get_SSL_CTX(ssl);
  auto* self =
      ctx == nullptr
          ? nullptr
          : static_cast<TlsContexts*>(SSL_CTX_get_ex_data(ctx, ExIndex()));
  if (self == nullptr) return ok;
  for (Context& context : self->contexts_) {
    if (context.ssl_ctx == ctx && context.verify_error == X509_V_OK) {
      context.verify_error = X509_STORE_CTX_get_error(store);
    }
  }
  return ok;
}

std::string VerifyErrorText(long error) {
  return X509_verify_cert_error_string(error);
}

}  // namespace varnock
