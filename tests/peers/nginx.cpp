#include "tests/peers/nginx.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace varnock::peers {
namespace {

std::string ServerBlock(const Site& site) {
  const std::string listen =
      site.listen.address + ":" + std::to_string(site.listen.port);
  std::string block = "  server {\n";
  if (site.tls) {
    block += "    listen " + listen + " ssl http2;\n" + "    ssl_certificate " +
             site.tls->certificate + ";\n" + "    ssl_certificate_key " +
             site.tls->key + ";\n";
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

std::string Config(const TempDir& dir, const std::vector<Site>& sites) {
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
      "  log_format peer '$server_protocol \"$request\" $status "
      "\"$sent_http_content_encoding\" \"$http_x_varnock_service_key\" "
      "\"$http_content_length\"';\n"
      "  access_log " +
      dir.File("access.log") + " peer;\n" +
      "  default_type application/json;\n";
  for (const Site& site : sites) config += ServerBlock(site);
  return config + "}\n";
}

}  // namespace

Nginx::Nginx(const std::vector<Site>& sites) {
  const std::string config = dir_.Write("nginx.conf", Config(dir_, sites));
  std::vector<SocketAddress> listening;
  for (const Site& site : sites) listening.push_back(site.listen);
  daemon_.emplace(
      std::vector<std::string>{InstalledProgram("nginx", "nginx-light"), "-e",
                               "stderr", "-p", dir_.path(), "-c", config},
      std::vector<std::string>{}, dir_.File("nginx.log"), listening);
}

std::vector<std::string> Nginx::AccessLog(std::size_t expected) const {
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::vector<std::string> lines;
  for (;;) {
    lines.clear();
    std::istringstream log(ReadFile(dir_.File("access.log")));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    if (lines.size() >= expected ||
        std::chrono::steady_clock::now() >= give_up) {
      return lines;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace varnock::peers
