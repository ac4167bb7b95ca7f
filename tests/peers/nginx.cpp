// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "tests/peers/nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "client/unique_fd.h"

namespace varnock::peers {
namespace {

// The request the server makes of itself to fence the log; its own site
// answers it and nothing else.
constexpr char kMarkerRequest[] = "GET /varnock-log-marker HTTP/1.0";

struct LogLine {
  long connection = 0;  // nginx's serial number of the connection
  std::string text;     // the rest, as Exchanges::requests has it
  bool marker = false;
};

std::vector<LogLine> ReadLog(const std::string& path) {
  std::vector<LogLine> lines;
  std::istringstream log(ReadFile(path));
  for (std::string line; std::getline(log, line);) {
    const std::size_t space = line.find(' ');
    LogLine parsed;
    parsed.connection = std::stol(line.substr(0, space));
    parsed.text = line.substr(space + 1);
    parsed.marker = parsed.text.find(std::string("\"") + kMarkerRequest +
                                     "\"") != std::string::npos;
    lines.push_back(std::move(parsed));
  }
  return lines;
}

std::size_t Markers(const std::vector<LogLine>& lines) {
  return std::count_if(lines.begin(), lines.end(),
                       [](const LogLine& l) { return l.marker; });
}

// The connection numbers of the markers, in the log's order.
std::vector<long> MarkerConnections(const std::vector<LogLine>& lines) {
  std::vector<long> connections;
  for (const LogLine& line : lines) {
    if (line.marker) connections.push_back(line.connection);
  }
  return connections;
}

// Sends the marker request to 127.0.0.1:`port` and reads the reply to its
// end.
void RequestMarker(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const std::string request = std::string(kMarkerRequest) + "\r\n\r\n";
  if (!fd.valid() ||
      ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) !=
          0 ||
      ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
    throw std::runtime_error("nginx: cannot send the log marker");
  }
  char buffer[1024];
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) {
      throw std::runtime_error("nginx: no reply to the log marker");
    }
    if (::recv(fd.get(), buffer, sizeof buffer, 0) <= 0) return;
  }
}

std::string ServerBlock(const Site& site) {
  const std::string listen =
      site.listen.address + ":" + std::to_string(site.listen.port);
  std::string block = "  server {\n";
  if (site.tls) {
    block += "    listen " + listen + " ssl http2;\n" + "    ssl_certificate " +
             site.tls->certificate + ";\n" + "    ssl_certificate_key " +
             site.tls->key + ";\n" +
             // Any key is served: whether it is strong enough is for the
             // client to judge.
             "    ssl_ciphers DEFAULT:@SECLEVEL=0;\n" +
             // This nginx offers TLS 1.3 only when told to.
             "    ssl_protocols TLSv1.2 TLSv1.3;\n";
  } else {
    block += "    listen " + listen + ";\n";
  }
  if (site.gzip) {
    block +=
        "    gzip on;\n"
        "    gzip_types application/json;\n"
        "    gzip_min_length 1;\n";
  }
  block += "    location = /health { return 200 '" + site.health_reply +
           "'; }\n" + "    location = /v1/domain { return 200 '" +
           kDomainReply + "'; }\n" + "  }\n";
  return block;
}

std::string Config(const TempDir& dir, const std::vector<Site>& sites,
                   int marker_port) {
  std::string config =
      "daemon off;\n"
      "master_process off;\n"
      "pid " +
      dir.File("nginx.pid") + ";\n" +
      "error_log stderr;\n"
      "events {}\n"
      "http {\n";
  // The compiled-in temporary paths are the system's; keep to our own.
  for (const char* kind :
       {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    config += "  " + std::string(kind) + "_temp_path " +
              dir.File(std::string(kind) + "_temp") + ";\n";
  }
  config +=
      "  log_format peer '$connection $server_protocol \"$request\" $status "
      "\"$sent_http_content_encoding\" \"$http_x_varnock_service_key\" "
      "\"$http_content_length\"';\n"
      "  access_log " +
      dir.File("access.log") + " peer;\n" +
      "  default_type application/json;\n";
  for (const Site& site : sites) config += ServerBlock(site);
  config += "  server {\n    listen 127.0.0.1:" + std::to_string(marker_port) +
            ";\n    location / { return 204; }\n  }\n";
  return config + "}\n";
}

}  // namespace

Nginx::Nginx(const std::vector<Site>& sites) {
  const std::string config =
      dir_.Write("nginx.conf", Config(dir_, sites, marker_port_.port()));
  std::vector<SocketAddress> listening = {{"127.0.0.1", marker_port_.port()}};
  for (const Site& site : sites) listening.push_back(site.listen);
  daemon_.emplace(
      std::vector<std::string>{InstalledProgram("nginx", "nginx-light"), "-e",
                               "stderr", "-p", dir_.path(), "-c", config},
      std::vector<std::string>{}, dir_.File("nginx.log"), listening);
  // The connections made to see that it listens are not the clients'. They
  // came on other ports than the marker's, which nginx may take after it
  // under load: it is asked again until two markers follow each other, when
  // every connection made before the first of them has been taken.
  for (int marked = 1;; ++marked) {
    Mark();
    const std::vector<long> markers =
        MarkerConnections(ReadLog(dir_.File("access.log")));
    if (markers.size() >= 2 &&
        markers.back() == markers[markers.size() - 2] + 1) {
      first_marker_ = markers.size() - 1;
      break;
    }
    if (marked == 50) {
      throw std::runtime_error("nginx: connections keep coming at the start");
    }
  }
}

// nginx runs in one process: it logs a request as it finishes the reply,
// and takes connections in the order they came. Whatever reached it before
// the marker's connection is logged before the marker is.
void Nginx::Mark() const {
  const std::size_t before = Markers(ReadLog(dir_.File("access.log")));
  RequestMarker(marker_port_.port());
  // The fixture's own wait, generous for a busy machine.
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Markers(ReadLog(dir_.File("access.log"))) == before) {
    if (std::chrono::steady_clock::now() >= give_up) {
      throw std::runtime_error("nginx: the log marker was not logged");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Exchanges Nginx::Seen() const {
  Mark();
  Exchanges seen;
  const std::vector<LogLine> lines = ReadLog(dir_.File("access.log"));
  for (const LogLine& line : lines) {
    if (!line.marker) seen.requests.push_back(line.text);
  }
  // Connections are numbered as they are taken; the markers' own are not
  // the clients', nor those before the start's last marker.
  const std::vector<long> markers = MarkerConnections(lines);
  const long first = markers[first_marker_];
  const long later_markers =
      static_cast<long>(markers.size() - 1 - first_marker_);
  seen.connections = static_cast<int>(markers.back() - first - later_markers);
  return seen;
}

}  // namespace varnock::peers
