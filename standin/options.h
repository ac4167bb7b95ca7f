// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The stand-in's command line: where to listen and which service key domain
// checks must carry.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace varnock::standin {

struct Options {
  std::string host = "127.0.0.1";  // without the brackets of an IPv6 address
  std::uint16_t port = 8053;       // 0: any free port
  std::string service_key;         // empty: domain checks need no key
  bool help = false;
};

struct ParsedOptions {
  Options options;
  std::string error;  // non-empty when the command line is bad
};

// Parses the arguments after the program name. `env_key` is the value of
// VARNOCK_STANDIN_KEY (empty when unset) and serves when --key is not given.
ParsedOptions ParseOptions(std::span<const std::string_view> args,
                           std::string_view env_key);

// HOST:PORT as the listening line shows it, IPv6 hosts in brackets.
std::string FormatAddress(std::string_view host, int port);

inline constexpr std::string_view kUsage =
    "Usage: varnock-standin [--listen HOST:PORT] [--key KEY]\n"
    "  --listen HOST:PORT  address to listen on (default 127.0.0.1:8053;\n"
    "                      port 0 takes any free port)\n"
    "  --key KEY           key that domain checks must send in\n"
    "                      X-Varnock-Service-Key (default: the value of\n"
    "                      VARNOCK_STANDIN_KEY; empty: no key needed)\n";

}  // namespace varnock::standin
