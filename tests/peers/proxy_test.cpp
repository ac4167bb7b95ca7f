// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Proxies from the environment with a real forward proxy: http requests in
// absolute form, https through a CONNECT tunnel, NO_PROXY and loopback hosts
// going direct, proxy credentials used but never shown. The endpoint host is
// one that is not loopback, so that the program would proxy it, while the
// server listening there is reachable both through the proxy and directly;
// only the proxy's log tells the two roads apart. Everything runs in a
// private network whose resolver knows no name but the outside host's.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/dns_server.h"
#include "tests/e2e/private_network.h"
#include "tests/e2e/reserved_port.h"
#include "tests/peers/certificates.h"
#include "tests/peers/nginx.h"
#include "tests/peers/outside_host.h"
#include "tests/peers/tinyproxy.h"
#include "tests/peers/tls_frontend.h"

namespace varnock::peers {
namespace {

using e2e::FailedCheck;
using e2e::FailureText;
using e2e::ProgramResult;
using e2e::RunClient;
using e2e::Succeeded;

constexpr char kUser[] = "user";
constexpr char kPassword[] = "secret";

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// nginx on the outside host (plain http and https) and on 127.0.0.1.
class ProxyTest : public e2e::PrivateNetworkTest {
 protected:
  e2e::NameFiles Files() const override { return WithOutsideHost(); }

  void SetUp() override {
    PrivateNetworkTest::SetUp();
    if (IsSkipped()) return;
    dns_.emplace();
    dead_.emplace();
    host_ = kOutsideHost.name;
    for (const std::string address :
         {kOutsideHost.address, kOutsideHost.address, "127.0.0.1"}) {
      ports_.emplace_back(address);
    }
    http_ = {kOutsideHost.address, ports_[0].port()};
    https_ = {kOutsideHost.address, ports_[1].port()};
    loopback_ = {"127.0.0.1", ports_[2].port()};
    server_.emplace(std::vector<Site>{
        Site{http_},
        Site{https_, SharedCertificates().Server(ServerCertificate::kGood)},
        Site{loopback_}});
  }

  // Allows CONNECT to the https server only.
  void StartProxy(bool with_credentials = false) {
    ProxyOptions options{.connect_ports = {https_.port}};
    if (with_credentials) options.basic_auth = {{kUser, kPassword}};
    proxy_.emplace(options);
    proxy_url_ =
        with_credentials ? proxy_->url(kUser, kPassword) : proxy_->url();
  }

  // `text` with {host}, {http}, {https}, {loopback}, {proxy}, {proxy-port}
  // and {dead} replaced: the outside host, the three servers' ports, the
  // proxy's URL (with the credentials it requires) and port, and a loopback
  // port where nothing listens.
  std::string Expand(std::string text) const {
    ReplaceAll(text, "{host}", host_);
    ReplaceAll(text, "{http}", std::to_string(http_.port));
    ReplaceAll(text, "{https}", std::to_string(https_.port));
    ReplaceAll(text, "{loopback}", std::to_string(loopback_.port));
    if (proxy_) {
      ReplaceAll(text, "{proxy}", proxy_url_);
      ReplaceAll(text, "{proxy-port}", std::to_string(proxy_->port()));
    }
    ReplaceAll(text, "{dead}", std::to_string(dead_->port()));
    return text;
  }

  std::vector<std::string> Expand(const std::vector<std::string>& texts) const {
    std::vector<std::string> expanded;
    for (const std::string& text : texts) expanded.push_back(Expand(text));
    return expanded;
  }

  ProgramResult Run(const std::string& endpoint,
                    const std::vector<std::string>& env) const {
    std::vector<std::string> full_env = Expand(env);
    full_env.push_back("SSL_CERT_FILE=" + SharedCertificates().ca_file());
    return RunClient(
        {.args = {"-endpoint", Expand(endpoint)}, .env = full_env});
  }

  std::optional<e2e::DnsServer> dns_;
  // Held while the servers run: theirs, and one where nothing listens.
  std::vector<e2e::ReservedPort> ports_;
  std::optional<e2e::ReservedPort> dead_;
  std::string host_;
  SocketAddress http_;
  SocketAddress https_;
  SocketAddress loopback_;
  std::optional<Nginx> server_;
  std::optional<Tinyproxy> proxy_;
  std::string proxy_url_;
};

constexpr char kHttpEndpoint[] = "http://{host}:{http}";
constexpr char kHttpsEndpoint[] = "https://{host}:{https}";
// The request lines the proxy logs.
constexpr char kForwarded[] = "GET http://{host}:{http}/health HTTP/1.1";
constexpr char kTunnelled[] = "CONNECT {host}:{https} HTTP/1.1";

struct RouteCase {
  std::string name;
  std::string endpoint;
  std::vector<std::string> env;
  bool with_credentials = false;  // the proxy requires them
  std::string proxied;            // the proxy's request line; "" for direct
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class ProxyRouteTest : public ProxyTest,
                       public testing::WithParamInterface<RouteCase> {};

TEST_P(ProxyRouteTest, TakesTheRightRoadAndPrintsTheReply) {
  const RouteCase& c = GetParam();
  StartProxy(c.with_credentials);
  ProgramResult result = Run(c.endpoint, c.env);

  EXPECT_TRUE(Succeeded(result, kHealthPrinted));
  if (c.proxied.empty()) {
    EXPECT_EQ(proxy_->Requests(), std::vector<std::string>{});
  } else {
    EXPECT_EQ(proxy_->Requests(), std::vector<std::string>{Expand(c.proxied)});
  }
  const std::vector<std::string> log = server_->Seen().requests;
  ASSERT_EQ(log.size(), 1u);
  // Through the tunnel the program still negotiates HTTP/2 with the server.
  EXPECT_TRUE(
      log[0].starts_with(Expand(c.endpoint).starts_with("https")
                             ? R"(HTTP/2.0 "GET /health HTTP/2.0" 200)"
                             : R"(HTTP/1.1 "GET /health HTTP/1.1" 200)"))
      << log[0];
}

RouteCase Proxied(std::string name, std::string endpoint,
                  std::vector<std::string> env, std::string request_line,
                  bool with_credentials = false) {
  return {std::move(name), std::move(endpoint), std::move(env),
          with_credentials, std::move(request_line)};
}

RouteCase Direct(std::string name, std::string endpoint,
                 std::vector<std::string> env) {
  return {std::move(name), std::move(endpoint), std::move(env)};
}

INSTANTIATE_TEST_SUITE_P(
    Proxied, ProxyRouteTest,
    testing::Values(
        Proxied("HttpProxy", kHttpEndpoint, {"HTTP_PROXY={proxy}"}, kForwarded),
        Proxied("LowerCaseHttpProxy", kHttpEndpoint, {"http_proxy={proxy}"},
                kForwarded),
        Proxied("UpperCaseBeatsLowerCase", kHttpEndpoint,
                {"HTTP_PROXY={proxy}", "http_proxy=http://127.0.0.1:{dead}"},
                kForwarded),
        Proxied("NoProxyNamingOtherHosts", kHttpEndpoint,
                {"HTTP_PROXY={proxy}", "NO_PROXY=example.org,.example.net"},
                kForwarded),
        Proxied("HttpsProxyTunnel", kHttpsEndpoint, {"HTTPS_PROXY={proxy}"},
                kTunnelled),
        Proxied("LowerCaseHttpsProxyTunnel", kHttpsEndpoint,
                {"https_proxy={proxy}"}, kTunnelled),
        Proxied("CredentialsForHttp", kHttpEndpoint, {"HTTP_PROXY={proxy}"},
                kForwarded, /*with_credentials=*/true),
        Proxied("CredentialsForTunnel", kHttpsEndpoint, {"HTTPS_PROXY={proxy}"},
                kTunnelled,
                /*with_credentials=*/true)),
    [](const testing::TestParamInfo<RouteCase>& info) {
      return info.param.name;
    });

INSTANTIATE_TEST_SUITE_P(
    Direct, ProxyRouteTest,
    testing::Values(
        Direct("NoProxyList", kHttpEndpoint,
               {"HTTP_PROXY={proxy}", "NO_PROXY=example.org, {host}"}),
        Direct("LowerCaseNoProxy", kHttpEndpoint,
               {"HTTP_PROXY={proxy}", "no_proxy=example.org,{host}"}),
        Direct("NoProxyStar", kHttpEndpoint,
               {"HTTP_PROXY={proxy}", "NO_PROXY=*"}),
        Direct("NoProxyHostAndPort", kHttpEndpoint,
               {"HTTP_PROXY={proxy}", "NO_PROXY={host}:{http}"}),
        Direct("NoProxyForHttps", kHttpsEndpoint,
               {"HTTPS_PROXY={proxy}", "NO_PROXY={host}"}),
        Direct("HttpsProxyIsNotForHttp", kHttpEndpoint,
               {"HTTPS_PROXY={proxy}"}),
        Direct("HttpProxyIsNotForHttps", kHttpsEndpoint,
               {"HTTP_PROXY={proxy}"}),
        Direct("LoopbackAddress", "http://127.0.0.1:{loopback}",
               {"HTTP_PROXY={proxy}"}),
        Direct("Localhost", "http://localhost:{loopback}",
               {"HTTP_PROXY={proxy}", "http_proxy={proxy}"})),
    [](const testing::TestParamInfo<RouteCase>& info) {
      return info.param.name;
    });

// Suffix entries need names with dots, which no resolver here knows: a
// bypassed request fails to resolve on its own, one that goes through the
// proxy reaches it (and is rejected when the proxy cannot resolve it either).
struct SuffixCase {
  std::string name;
  std::string no_proxy;
  bool proxied;
};

void PrintTo(const SuffixCase& c, std::ostream* os) { *os << c.name; }

class NoProxySuffixTest : public ProxyTest,
                          public testing::WithParamInterface<SuffixCase> {};

TEST_P(NoProxySuffixTest, BypassesSubdomainsOfTheEntry) {
  const SuffixCase& c = GetParam();
  StartProxy();
  const std::string endpoint = "http://api.varnock.test:{http}";
  ProgramResult result =
      Run(endpoint, {"HTTP_PROXY={proxy}", "NO_PROXY=" + c.no_proxy});

  ASSERT_TRUE(FailedCheck(result));
  if (c.proxied) {
    EXPECT_EQ(result.err, e2e::kRejected);
    EXPECT_EQ(proxy_->Requests(), std::vector<std::string>{Expand(
                                      "GET " + endpoint + "/health HTTP/1.1")});
  } else {
    EXPECT_EQ(FailureText(result),
              Expand("GET " + endpoint +
                     "/health: Could not resolve host: api.varnock.test"));
    EXPECT_TRUE(dns_->Asked("api.varnock.test"));
    EXPECT_EQ(proxy_->Requests(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, NoProxySuffixTest,
    testing::Values(SuffixCase{"ParentDomain", "example.org,varnock.test",
                               false},
                    SuffixCase{"LeadingDot", ".varnock.test", false},
                    SuffixCase{"Wildcard", "*.varnock.test", false},
                    SuffixCase{"TheHostItself", "api.varnock.test", false},
                    SuffixCase{"NotAtALabelBoundary", "nock.test", true},
                    SuffixCase{"AnotherSubdomain", "www.varnock.test", true}),
    [](const testing::TestParamInfo<SuffixCase>& info) {
      return info.param.name;
    });

// Failures with credentials in the proxy URL: the cause is reported, the
// password never is.
struct CredentialsFailureCase {
  std::string name;
  std::string endpoint;
  std::string proxy_variable;  // "NAME=URL"
  std::string cause;           // the failure text after "GET <url>/health: "
};

void PrintTo(const CredentialsFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class ProxyCredentialsFailureTest
    : public ProxyTest,
      public testing::WithParamInterface<CredentialsFailureCase> {};

TEST_P(ProxyCredentialsFailureTest, NamesTheCauseButNeverThePassword) {
  const CredentialsFailureCase& c = GetParam();
  StartProxy(/*with_credentials=*/true);
  ProgramResult result = Run(c.endpoint, {c.proxy_variable});

  ASSERT_TRUE(FailedCheck(result));
  EXPECT_EQ(result.err.find(kPassword), std::string::npos) << result.err;
  if (c.cause.empty()) {
    EXPECT_EQ(result.err, e2e::kRejected);
  } else {
    const std::string prefix = Expand("GET " + c.endpoint + "/health: ");
    const std::string text = FailureText(result);
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    EXPECT_NE(text.find(Expand(c.cause)), std::string::npos) << text;
  }
  const Exchanges seen = server_->Seen();
  EXPECT_EQ(seen.requests, std::vector<std::string>{});
  EXPECT_EQ(seen.connections, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ProxyCredentialsFailureTest,
    testing::Values(
        // tinyproxy answers a bad password with 401, which the program
        // sees as the reply to a plain http request.
        CredentialsFailureCase{
            "WrongPasswordForHttp", kHttpEndpoint,
            "HTTP_PROXY=http://user:not-the-secret@127.0.0.1:{proxy-port}", ""},
        CredentialsFailureCase{
            "WrongPasswordForTunnel", kHttpsEndpoint,
            "HTTPS_PROXY=http://user:not-the-secret@127.0.0.1:{proxy-port}",
            "CONNECT tunnel failed, response 401"},
        // CONNECT is allowed to the https server's port only.
        CredentialsFailureCase{"TunnelToAPortTheProxyRefuses",
                               "https://{host}:{http}", "HTTPS_PROXY={proxy}",
                               "CONNECT tunnel failed, response 403"},
        // Named with its password masked: the program never connected to
        // the server.
        CredentialsFailureCase{"ProxyNotListening", kHttpEndpoint,
                               "HTTP_PROXY=http://user:secret@127.0.0.1:{dead}",
                               "proxy http://user:***@127.0.0.1:{dead}: Failed "
                               "to connect to 127.0.0.1 port {dead} "},
        CredentialsFailureCase{"ProxyUrlWithABadPort", kHttpEndpoint,
                               "HTTP_PROXY=http://user:secret@127.0.0.1:99999",
                               "proxy"},
        CredentialsFailureCase{
            "ProxyUrlWithAnUnknownScheme", kHttpsEndpoint,
            "HTTPS_PROXY=socks9://user:secret@127.0.0.1:{proxy-port}",
            "proxy"}),
    [](const testing::TestParamInfo<CredentialsFailureCase>& info) {
      return info.param.name;
    });

// Behind an https proxy (TLS to the proxy, then the server's own TLS inside
// the tunnel) a server certificate the program refuses reads as it does
// without the proxy, not as a broken connection.
struct OriginCertificateCase {
  std::string name;
  ServerCertificate certificate;
  std::string cause;  // after "GET <url>/health: "
};

void PrintTo(const OriginCertificateCase& c, std::ostream* os) {
  *os << c.name;
}

class HttpsProxyTest
    : public ProxyTest,
      public testing::WithParamInterface<OriginCertificateCase> {};

TEST_P(HttpsProxyTest, RefusedServerCertificateReadsAsWithoutTheProxy) {
  const OriginCertificateCase& c = GetParam();
  const Certificates& certificates = SharedCertificates();
  const e2e::ReservedPort port(kOutsideHost.address);
  const Nginx origin({Site{{kOutsideHost.address, port.port()},
                           certificates.Server(c.certificate)}});
  const Tinyproxy proxy(ProxyOptions{.connect_ports = {port.port()}});
  const TlsFrontend front(certificates.Server(ServerCertificate::kGood),
                          proxy.port());
  const std::string endpoint =
      "https://" + host_ + ":" + std::to_string(port.port());

  const ProgramResult direct = Run(endpoint, {});
  const ProgramResult proxied = Run(endpoint, {"HTTPS_PROXY=" + front.url()});

  ASSERT_TRUE(FailedCheck(direct));
  EXPECT_EQ(FailureText(direct), "GET " + endpoint + "/health: " + c.cause);
  ASSERT_TRUE(FailedCheck(proxied));
  EXPECT_EQ(FailureText(proxied), FailureText(direct));
  EXPECT_EQ(proxy.Requests(), std::vector<std::string>{
                                  "CONNECT " + host_ + ":" +
                                  std::to_string(port.port()) + " HTTP/1.1"});
  EXPECT_EQ(origin.Seen().requests, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, HttpsProxyTest,
    testing::Values(
        OriginCertificateCase{"Expired", ServerCertificate::kExpired,
                              "SSL certificate problem: certificate has "
                              "expired"},
        OriginCertificateCase{"NotYetValid", ServerCertificate::kNotYetValid,
                              "SSL certificate problem: certificate is not "
                              "yet valid"},
        OriginCertificateCase{"UnknownCa", ServerCertificate::kUnknownCa,
                              "SSL certificate problem: unable to get local "
                              "issuer certificate"},
        OriginCertificateCase{"SelfSigned", ServerCertificate::kSelfSigned,
                              "SSL certificate problem: self-signed "
                              "certificate"},
        OriginCertificateCase{"WeakKey", ServerCertificate::kWeakKey,
                              "SSL certificate problem: EE certificate key "
                              "too weak"}),
    [](const testing::TestParamInfo<OriginCertificateCase>& info) {
      return info.param.name;
    });

// A proxy whose own certificate is refused is named as the cause, for http
// and https endpoints alike; the server is never reached.
TEST_F(ProxyTest, UntrustedHttpsProxyIsNamed) {
  StartProxy();
  const TlsFrontend front(
      SharedCertificates().Server(ServerCertificate::kSelfSigned),
      proxy_->port());
  for (const std::string endpoint : {kHttpEndpoint, kHttpsEndpoint}) {
    SCOPED_TRACE(endpoint);
    const std::string variable =
        endpoint.starts_with("https") ? "HTTPS_PROXY=" : "HTTP_PROXY=";
    const ProgramResult result = Run(endpoint, {variable + front.url()});

    ASSERT_TRUE(FailedCheck(result));
    EXPECT_EQ(FailureText(result),
              Expand("GET " + endpoint + "/health: proxy " + front.url() +
                     ": SSL certificate problem: self-signed certificate"));
  }
  EXPECT_EQ(proxy_->Requests(), std::vector<std::string>{});
  EXPECT_EQ(server_->Seen().connections, 0);
}

}  // namespace
}  // namespace varnock::peers
