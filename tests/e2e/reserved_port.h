// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// A TCP port held for as long as its owner lives: bound, never listening.
// Connections to it are refused, and while it is held the kernel hands it to
// no one else, neither for port 0 nor as a plain bind, so tests running in
// parallel cannot take it. A server that sets SO_REUSEADDR (nginx, tinyproxy)
// can still bind and listen on it: that is how a daemon that must be told
// its port gets one no other test can race it for.
#pragma once

#include <string>

#include "client/unique_fd.h"

namespace varnock::e2e {

class ReservedPort {
 public:
  // Reserves a port on the IPv4 `address`; throws std::runtime_error if it
  // cannot.
  explicit ReservedPort(const std::string& address = "127.0.0.1");

  int port() const { return port_; }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

}  // namespace varnock::e2e
