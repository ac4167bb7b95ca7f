// A real HTTP server for the client to talk to: nginx, run in the foreground
// with a configuration of its own, answering the health and domain requests
// with fixed records and logging every exchange to a file the tests read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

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

class Nginx {
 public:
  // Starts nginx and waits until every site accepts connections; throws
  // std::runtime_error, with nginx's output, if it does not come up.
  explicit Nginx(const std::vector<Site>& sites);
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // One line per request answered, in order:
  //   <protocol> "<request line>" <status> "<Content-Encoding sent>"
  //   "<X-Varnock-Service-Key received>" "<Content-Length received>"
  // with "-" for a header that is absent. Waits up to two seconds for
  // `expected` lines, since nginx logs just after it replies.
  std::vector<std::string> AccessLog(std::size_t expected) const;

 private:
  TempDir dir_;
  std::optional<Daemon> daemon_;
};

}  // namespace varnock::peers
