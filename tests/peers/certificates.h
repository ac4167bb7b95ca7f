// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// A throwaway certificate authority and server certificates for TLS tests,
// made with the openssl command line: a CA the tests trust, an unrelated CA,
// and server certificates that are good, expired, for another name, or
// signed by themselves, not yet valid, or with a key too weak to trust.
#pragma once

#include <string>
#include <vector>

#include "tests/peers/temp_dir.h"

namespace varnock::peers {

enum class ServerCertificate {
  kGood,         // signed by the CA, for the server names, valid now
  kExpired,      // like kGood but valid only on 1 January 2020
  kOtherName,    // signed by the CA, for "other.example" only
  kSelfSigned,   // for the server names, signed by its own key
  kNotYetValid,  // like kGood but valid only from 1 January 2100
  kWeakKey,      // like kGood but with a 1024-bit RSA key
  kUnknownCa,    // like kGood but signed by the unrelated CA
};

// PEM files for a TLS server.
struct KeyPair {
  std::string certificate;
  std::string key;
};

class Certificates {
 public:
  // Generates everything into a fresh directory; `server_names` are IPv4
  // addresses or DNS names. Throws std::runtime_error with openssl's output
  // when a step fails.
  explicit Certificates(const std::vector<std::string>& server_names);
  Certificates(const Certificates&) = delete;
  Certificates& operator=(const Certificates&) = delete;

  // The trusted CA's certificate, a one-certificate PEM bundle.
  std::string ca_file() const { return dir_.File("ca.pem"); }
  // A hashed directory holding the trusted CA's certificate.
  std::string ca_dir() const { return dir_.File("trusted"); }
  // A CA certificate that signed none of the server certificates.
  std::string other_ca_file() const { return dir_.File("other-ca.pem"); }

  KeyPair Server(ServerCertificate which) const;

 private:
  void OpenSsl(std::vector<std::string> args) const;

  TempDir dir_;
};

// Made on first use for 127.0.0.1, localhost and the outside host,
// and kept until the test process ends.
const Certificates& SharedCertificates();

}  // namespace varnock::peers
