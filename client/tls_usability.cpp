// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/tls_usability.h"

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>

namespace varnock {
namespace {

// Draws a random byte and fetches one digest and one cipher, and if a step fails, returns the
// configuration file's name, else an empty string.
struct MdDeleter {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct CipherDeleter {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
struct TextDeleter {
  void operator()(char* text) const { OPENSSL_free(text); }
};

// What every TLS 1.2 and 1.3 handshake needs, fetched with the
// configuration's default properties.
bool TlsUsable() {
  unsigned char byte = 0;
  // Failure can be 0 or -1, so a plain truth test would take -1 for success.
  if (RAND_bytes(&byte, 1) != 1) return false;
  // A fetch gives null when no loaded provider offers the algorithm.
  const std::unique_ptr<EVP_MD, MdDeleter> digest(
      EVP_MD_fetch(nullptr, "SHA2-256", nullptr));
  const std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(
      EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr));
  return digest && cipher;
}

}  // namespace

std::string UnusableTlsConfiguration() {
  if (TlsUsable()) return "";
  if (const char* named = std::getenv("OPENSSL_CONF");
      named != nullptr && *named != '\0') {
    // The environment owns this text, so it is copied and not freed.
    return named;
  }
  // This string is the caller's to free, hence the deleter.
  const std::unique_ptr<char, TextDeleter> system(
      CONF_get1_default_config_file());
  return system ? std::string(system.get()) : std::string("(none)");
}

}  // namespace varnock
