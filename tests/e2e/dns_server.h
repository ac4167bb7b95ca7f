// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// A DNS server on 127.0.0.1:53 for the tests' private networks (see
// private_network.h), where the port is free: it records the name of every
// query and either answers each one "no such name" or never answers at all.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/unique_fd.h"

namespace varnock::e2e {

class DnsServer {
 public:
  enum class Mode { kNoSuchName, kSilent };

  // Listens over UDP and TCP; throws std::runtime_error if it cannot.
  explicit DnsServer(Mode mode = Mode::kNoSuchName);
  ~DnsServer();
  DnsServer(const DnsServer&) = delete;
  DnsServer& operator=(const DnsServer&) = delete;

  // The names asked for, in order, lower case, without the final dot; one
  // per query (a lookup may ask for A and AAAA, and retry).
  std::vector<std::string> queries() const;
  // Whether `name` was asked for at least once.
  bool Asked(const std::string& name) const;
  // TCP connections accepted; only a resolver told to use TCP makes them.
  int tcp_connections() const;

 private:
  void Serve();
  // Records the query; returns the answer to send, or "" for none.
  std::string Answer(const std::string& query);

  const Mode mode_;
  UniqueFd udp_;
  UniqueFd tcp_;
  UniqueFd stop_read_;
  UniqueFd stop_write_;
  mutable std::mutex mu_;
  std::vector<std::string> queries_;
  int tcp_connections_ = 0;
  std::thread thread_;
};

}  // namespace varnock::e2e
