#include "varnock/http_client.h"

#include "client/environment.h"

namespace varnock {

ProxySettings ProxySettings::FromEnvironment() {
  return ProxySettings{EnvironmentValueEitherCase("HTTP_PROXY"),
                       EnvironmentValueEitherCase("HTTPS_PROXY"),
                       EnvironmentValueEitherCase("NO_PROXY")};
}

HttpClient HttpClient::Default() {
  HttpClient client;
  client.ca_file = EnvironmentValue("SSL_CERT_FILE");
  client.ca_dir = EnvironmentValue("SSL_CERT_DIR");
  client.proxies = ProxySettings::FromEnvironment();
  return client;
}

}  // namespace varnock
