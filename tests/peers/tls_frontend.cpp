// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors
#include "tests/peers/tls_frontend.h"

#include <vector>

namespace varnock::peers {

TlsFrontend::TlsFrontend(const KeyPair& tls, int backend_port) {
  const std::string config =
      "load_module /usr/lib/nginx/modules/ngx_stream_module.so;\n"
      "daemon off;\n"
      "master_process off;\n"
      "pid " +
      dir_.File("nginx.pid") +
      ";\n"
      "error_log stderr;\n"
      "events {}\n"
      "stream {\n"
      "  server {\n"
      "    listen 127.0.0.1:" +
      std::to_string(port()) +
      " ssl;\n"
      "    ssl_certificate " +
      tls.certificate +
      ";\n"
      "    ssl_certificate_key " +
      tls.key +
      ";\n"
      "    proxy_pass 127.0.0.1:" +
      std::to_string(backend_port) +
      ";\n"
      "  }\n"
      "}\n";
  daemon_.emplace(
      std::vector<std::string>{InstalledProgram("nginx", "nginx-light"), "-e",
                               "stderr", "-p", dir_.path(), "-c",
                               dir_.Write("nginx.conf", config)},
      std::vector<std::string>{}, dir_.File("nginx.log"),
      std::vector<SocketAddress>{{"127.0.0.1", port()}});
}

std::string TlsFrontend::url() const {
  return "https://127.0.0.1:" + std::to_string(port());
}

}  // namespace varnock::peers
