// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "tests/peers/tinyproxy.h"

#include <sstream>

namespace varnock::peers {
namespace {

// What tinyproxy writes, at log level Info, before each request line.
constexpr std::string_view kRequestMark = "]: Request (file descriptor ";

}  // namespace

Tinyproxy::Tinyproxy(const ProxyOptions& options) {
  std::string config = "Port " + std::to_string(port()) +
                       "\n"
                       "Listen 127.0.0.1\n"
                       "Allow 127.0.0.1\n"
                       "Timeout 10\n"
                       "MaxClients 16\n"
                       "LogLevel Info\n"
                       "DisableViaHeader Yes\n"
                       "LogFile \"" +
                       dir_.File("tinyproxy.log") + "\"\n";
  for (int port : options.connect_ports) {
    config += "ConnectPort " + std::to_string(port) + "\n";
  }
  if (options.basic_auth) {
    config += "BasicAuth " + options.basic_auth->first + " " +
              options.basic_auth->second + "\n";
  }
  daemon_.emplace(
      std::vector<std::string>{InstalledProgram("tinyproxy", "tinyproxy"), "-d",
                               "-c", dir_.Write("tinyproxy.conf", config)},
      std::vector<std::string>{}, dir_.File("output.log"),
      std::vector<SocketAddress>{{"127.0.0.1", port()}});
}

std::string Tinyproxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

std::string Tinyproxy::url(std::string_view user,
                           std::string_view password) const {
  return "http://" + std::string(user) + ":" + std::string(password) +
         "@127.0.0.1:" + std::to_string(port());
}

std::vector<std::string> Tinyproxy::Requests() const {
  std::vector<std::string> requests;
  std::istringstream log(ReadFile(dir_.File("tinyproxy.log")));
  for (std::string line; std::getline(log, line);) {
    const std::size_t mark = line.find(kRequestMark);
    if (mark == std::string::npos) continue;
    const std::size_t colon = line.find("): ", mark);
    if (colon != std::string::npos) requests.push_back(line.substr(colon + 3));
  }
  return requests;
}

}  // namespace varnock::peers
