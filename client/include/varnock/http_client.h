// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The transport settings of an HTTP client: redirect limit, trust store and
// proxies. Its one time limit is the Deadline each operation is given. A Client
// may carry one; without it every exchange uses Default(), built afresh from
// the environment.
#pragma once

#include <string>

namespace varnock {

// Proxy URLs and the bypass list, as the HTTP_PROXY / HTTPS_PROXY / NO_PROXY
// environment variables give them. Empty means "none".
struct ProxySettings {
  std::string http_proxy;
  std::string https_proxy;
  std::string no_proxy;
  // The variables the three values were read from ("HTTP_PROXY", "https_proxy",
  // ...), so that a failure can name one without quoting it; empty when
  // the value was filled in otherwise.
  std::string http_proxy_variable;
  std::string https_proxy_variable;
  std::string no_proxy_variable;

  // Reads the upper-case variables, falling back to the lower-case ones.
  static ProxySettings FromEnvironment();
};

struct HttpClient {
  // Requests sent in all, the first one and libcurl's resends of refused
  // ones included; a redirect answer to the last one fails the exchange, and
  // a resend beyond it is not sent.
  int max_requests = 10;
  // Trust store; empty fields mean the system's trusted roots.
  std::string ca_file;
  std::string ca_dir;
  ProxySettings proxies;

  // The defaults, with proxies from the environment and the trust store from
  // SSL_CERT_FILE / SSL_CERT_DIR where those are set.
  static HttpClient Default();
};

}  // namespace varnock
