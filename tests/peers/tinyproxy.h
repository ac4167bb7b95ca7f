// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// A real forward proxy for the client to go through: tinyproxy, run in the
// foreground on a loopback port with a configuration of its own, logging
// every request it is asked to forward to a file the tests read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/reserved_port.h"
#include "tests/peers/daemon.h"
#include "tests/peers/temp_dir.h"

namespace varnock::peers {

struct ProxyOptions {
  // CONNECT is allowed to these ports only.
  std::vector<int> connect_ports;
  // When set, clients must authenticate with this user and password.
  std::optional<std::pair<std::string, std::string>> basic_auth;
};

class Tinyproxy {
 public:
  // Starts tinyproxy and waits until it accepts connections; throws
  // std::runtime_error, with its output, if it does not come up.
  explicit Tinyproxy(const ProxyOptions& options);
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  int port() const { return port_.port(); }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // "http://<user>:<password>@127.0.0.1:<port>"
  std::string url(std::string_view user, std::string_view password) const;

  // The request line of every request it was asked to forward, in order:
  // "GET http://host:port/health HTTP/1.1", "CONNECT host:port HTTP/1.1".
  std::vector<std::string> Requests() const;

 private:
  TempDir dir_;
  // Held while tinyproxy runs, which binds it with SO_REUSEADDR.
  e2e::ReservedPort port_;
  std::optional<Daemon> daemon_;
};

}  // namespace varnock::peers
