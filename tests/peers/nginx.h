// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// A real HTTP server for the client to talk to: nginx, run in the foreground
// with a configuration of its own, answering the health and domain requests
// with fixed records and logging every exchange to a file the tests read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/reserved_port.h"
#include "tests/peers/certificates.h"
#include "tests/peers/daemon.h"
#include "tests/peers/temp_dir.h"

namespace varnock::peers {

inline constexpr char kHealthReply[] =
    R"({"ok":true,"component":"nginx-peer","policy_version":3,"uptime_seconds":9})";
inline constexpr char kHealthPrinted[] =
    "{\n"
    "  \"ok\": true,\n"
    "  \"component\": \"nginx-peer\",\n"
    "  \"policy_version\": 3,\n"
    "  \"uptime_seconds\": 9\n"
    "}\n";
inline constexpr char kDomainReply[] =
    R"({"decision":"deny","category":"advertising","policy_version":3})";
inline constexpr char kDomainPrinted[] =
    "{\n"
    "  \"decision\": \"deny\",\n"
    "  \"category\": \"advertising\",\n"
    "  \"policy_version\": 3\n"
    "}\n";

// One listening socket and how it answers.
struct Site {
  SocketAddress listen;
  // TLS with this certificate when set; HTTP/2 is then offered through ALPN.
  std::optional<KeyPair> tls;
  bool gzip = false;  // gzip replies to clients that accept it
  // The body for GET /health; "$" and "'" must not occur in it.
  std::string health_reply = kHealthReply;
};

// What the clients of a test did at the server so far.
struct Exchanges {
  // One line per request answered, in order:
  //   <protocol> "<request line>" <status> "<Content-Encoding sent>"
  //   "<X-Varnock-Service-Key received>" "<Content-Length received>"
  // with "-" for a header that is absent.
  std::vector<std::string> requests;
  // TCP connections accepted, whether or not a request came on them (a
  // client that fails the TLS handshake, or gives up, makes one too).
  int connections = 0;
};

class Nginx {
 public:
  // Starts nginx and waits until every site accepts connections; throws
  // std::runtime_error, with nginx's output, if it does not come up.
  explicit Nginx(const std::vector<Site>& sites);
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // Everything the clients did before the call, all of it: a request of the
  // server's own, made first, is logged only after everything that came
  // before it. Throws std::runtime_error if that request fails.
  Exchanges Seen() const;

 private:
  // Asks for the marker, and waits until nginx has logged it.
  void Mark() const;

  TempDir dir_;
  e2e::ReservedPort marker_port_;
  std::optional<Daemon> daemon_;
  // Which marker of the log ends the start; connections after it are the
  // clients'.
  std::size_t first_marker_ = 0;
};

// nginx with one TLS site on a port of its own on 127.0.0.1: the peer most
// TLS tests need.
class TlsNginx {
 public:
  explicit TlsNginx(const KeyPair& certificate)
      : server_({Site{{"127.0.0.1", port_.port()}, certificate}}) {}

  int port() const { return port_.port(); }
  std::string endpoint() const {
    return "https://127.0.0.1:" + std::to_string(port());
  }
  Exchanges Seen() const { return server_.Seen(); }

 private:
  e2e::ReservedPort port_;
  Nginx server_;
};

}  // namespace varnock::peers
