// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "varnock/http_client.h"

#include "client/environment.h"

namespace varnock {

ProxySettings ProxySettings::FromEnvironment() {
  ProxySettings settings;
  settings.http_proxy =
      EnvironmentValueEitherCase("HTTP_PROXY", &settings.http_proxy_variable);
  settings.https_proxy =
      EnvironmentValueEitherCase("HTTPS_PROXY", &settings.https_proxy_variable);
  settings.no_proxy =
      EnvironmentValueEitherCase("NO_PROXY", &settings.no_proxy_variable);
  return settings;
}

HttpClient HttpClient::Default() {
  HttpClient client;
  client.ca_file = EnvironmentValue("SSL_CERT_FILE");
  client.ca_dir = EnvironmentValue("SSL_CERT_DIR");
  client.proxies = ProxySettings::FromEnvironment();
  return client;
}

}  // namespace varnock
