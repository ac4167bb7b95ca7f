// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors
//
// TLS in front of a plain TCP service: nginx's stream module, listening on a
// loopback port with a certificate and passing the decrypted bytes on. Put
// before tinyproxy, it makes an https proxy ("HTTPS_PROXY=https://...").
// Debian: nginx-light and libnginx-mod-stream.
#pragma once

#include <optional>
#include <string>

#include "tests/e2e/reserved_port.h"
#include "tests/peers/certificates.h"
#include "tests/peers/daemon.h"
#include "tests/peers/temp_dir.h"

namespace varnock::peers {

class TlsFrontend {
 public:
  // Starts nginx and waits until it accepts connections; throws
  // std::runtime_error, with nginx's output, if it does not come up.
  TlsFrontend(const KeyPair& tls, int backend_port);
  TlsFrontend(const TlsFrontend&) = delete;
  TlsFrontend& operator=(const TlsFrontend&) = delete;

  int port() const { return port_.port(); }
  // "https://127.0.0.1:<port>"
  std::string url() const;

 private:
  TempDir dir_;
  e2e::ReservedPort port_;
  std::optional<Daemon> daemon_;
};

}  // namespace varnock::peers
