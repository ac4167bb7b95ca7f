// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Proxies from the environment: used for other hosts, bypassed by NO_PROXY and
// for loopback hosts. Each test runs in a private network whose resolver
// knows no name, so a request that does not go through the proxy asks it for
// "varnock.test" and fails, and nothing is asked of the machine's resolver.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/dns_server.h"
#include "tests/e2e/private_network.h"
#include "tests/e2e/test_server.h"

namespace varnock::e2e {
namespace {

constexpr char kRemote[] = "http://varnock.test:8053";
constexpr char kUnresolved[] =
    "GET http://varnock.test:8053/health: Could not resolve host: "
    "varnock.test";
constexpr char kOkPrinted[] =
    "{\n"
    "  \"ok\": true,\n"
    "  \"component\": \"via-proxy\",\n"
    "  \"policy_version\": 0,\n"
    "  \"uptime_seconds\": 0\n"
    "}\n";

struct ProxyCase {
  std::string name;
  std::string variable;  // "NAME=" the proxy's URL is appended
  std::vector<std::string> args;
  std::string request_line;  // as the proxy sees it
  std::string body;
};

class ProxyTest : public PrivateNetworkTest {
 protected:
  void SetUp() override {
    PrivateNetworkTest::SetUp();
    if (!IsSkipped()) dns_.emplace();
  }

  std::optional<DnsServer> dns_;
};

class ViaProxyTest : public ProxyTest,
                     public testing::WithParamInterface<ProxyCase> {};

TEST_P(ViaProxyTest, SendsTheAbsoluteFormToTheProxy) {
  const ProxyCase& c = GetParam();
  TestServer proxy(ReplyJson(R"({"ok":true,"component":"via-proxy"})"));
  std::vector<std::string> args = {"-endpoint", kRemote};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ProgramResult result =
      RunClient({.args = args,
                 .env = {c.variable + proxy.url(), "VARNOCK_SERVICE_KEY=pk"}});
  EXPECT_EQ(result.exit_status, 0) << testing::PrintToString(result);
  std::vector<RecordedRequest> requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].RequestLine(), c.request_line);
  EXPECT_EQ(requests[0].HeaderValue("Host"), "varnock.test:8053");
  EXPECT_EQ(requests[0].body, c.body);
  EXPECT_EQ(requests[0].HeaderValue("Content-Type"), "application/json");
  EXPECT_EQ(dns_->queries(), std::vector<std::string>{});
  if (c.body.empty()) {
    EXPECT_TRUE(Succeeded(result, kOkPrinted));
    EXPECT_EQ(requests[0].HeaderCount("X-Varnock-Service-Key"), 0);
  } else {
    EXPECT_EQ(requests[0].HeaderValue("X-Varnock-Service-Key"), "pk");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Variables, ViaProxyTest,
    testing::Values(ProxyCase{"UpperCase",
                              "HTTP_PROXY=",
                              {},
                              "GET http://varnock.test:8053/health HTTP/1.1",
                              ""},
                    ProxyCase{"LowerCase",
                              "http_proxy=",
                              {},
                              "GET http://varnock.test:8053/health HTTP/1.1",
                              ""},
                    ProxyCase{
                        "DomainCheck",
                        "HTTP_PROXY=",
                        {"-domain", "d"},
                        "POST http://varnock.test:8053/v1/domain HTTP/1.1",
                        R"({"domain":"d","journey_alias":"j1.local-check"})"}),
    [](const testing::TestParamInfo<ProxyCase>& info) {
      return info.param.name;
    });

struct BypassCase {
  std::string name;
  std::vector<std::string> env;  // beside HTTP_PROXY
};

void PrintTo(const BypassCase& c, std::ostream* os) { *os << c.name; }

class BypassTest : public ProxyTest,
                   public testing::WithParamInterface<BypassCase> {};

TEST_P(BypassTest, GoesDirectAndFailsToResolve) {
  TestServer proxy(ReplyJson(R"({"ok":true,"component":"via-proxy"})"));
  std::vector<std::string> env = GetParam().env;
  env.push_back("HTTP_PROXY=" + proxy.url());
  ProgramResult result =
      RunClient({.args = {"-endpoint", kRemote}, .env = env});
  EXPECT_TRUE(FailedCheck(result));
  EXPECT_EQ(FailureText(result), kUnresolved);
  EXPECT_TRUE(dns_->Asked("varnock.test"));
  EXPECT_EQ(proxy.connection_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    NoProxy, BypassTest,
    testing::Values(BypassCase{"ExactName", {"NO_PROXY=varnock.test"}},
                    BypassCase{"LowerCaseVariable", {"no_proxy=varnock.test"}},
                    BypassCase{"Star", {"NO_PROXY=*"}},
                    BypassCase{"DomainSuffix", {"NO_PROXY=.test"}},
                    BypassCase{"InAList",
                               {"NO_PROXY=other.example, varnock.test"}}),
    [](const testing::TestParamInfo<BypassCase>& info) {
      return info.param.name;
    });

// Without a matching NO_PROXY entry the proxy is still used.
TEST_F(ProxyTest, UnrelatedNoProxyEntriesLeaveTheProxyInUse) {
  TestServer proxy(ReplyJson(R"({"ok":true,"component":"via-proxy"})"));
  ProgramResult result =
      RunClient({.args = {"-endpoint", kRemote},
                 .env = {"HTTP_PROXY=" + proxy.url(),
                         "NO_PROXY=other.test,example.com"}});
  EXPECT_TRUE(Succeeded(result, kOkPrinted));
  EXPECT_EQ(proxy.requests().size(), 1u);
}

// The upper-case NO_PROXY wins over the lower-case one, and nothing else in
// the environment may take the request off the proxy again.
TEST_F(ProxyTest, UpperCaseNoProxyWinsOverTheLowerCaseOne) {
  TestServer proxy(ReplyJson(R"({"ok":true,"component":"via-proxy"})"));
  ProgramResult result =
      RunClient({.args = {"-endpoint", "http://svc.test:8053"},
                 .env = {"HTTP_PROXY=" + proxy.url(), "NO_PROXY=other.test",
                         "no_proxy=svc.test"}});
  EXPECT_TRUE(Succeeded(result, kOkPrinted));
  std::vector<RecordedRequest> requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].RequestLine(),
            "GET http://svc.test:8053/health HTTP/1.1");
}

// Only HTTP_PROXY and HTTPS_PROXY (either case) name proxies.
TEST_F(ProxyTest, AllProxyIsNotUsed) {
  for (const std::string name : {"ALL_PROXY", "all_proxy"}) {
    SCOPED_TRACE(name);
    TestServer proxy(ReplyJson(R"({"ok":true,"component":"via-proxy"})"));
    ProgramResult result = RunClient(
        {.args = {"-endpoint", kRemote}, .env = {name + "=" + proxy.url()}});
    EXPECT_TRUE(FailedCheck(result));
    EXPECT_EQ(FailureText(result), kUnresolved);
    EXPECT_EQ(proxy.connection_count(), 0);
  }
}

TEST_F(ProxyTest, HttpsProxyIsNotUsedForHttp) {
  TestServer proxy(ReplyJson(R"({"ok":true,"component":"via-proxy"})"));
  ProgramResult result = RunClient(
      {.args = {"-endpoint", kRemote},
       .env = {"HTTPS_PROXY=" + proxy.url(), "https_proxy=" + proxy.url()}});
  EXPECT_TRUE(FailedCheck(result));
  EXPECT_EQ(FailureText(result), kUnresolved);
  EXPECT_TRUE(dns_->Asked("varnock.test"));
  EXPECT_EQ(proxy.connection_count(), 0);
}

TEST_F(ProxyTest, LoopbackHostsGoDirect) {
  TestServer proxy(ReplyJson(R"({"ok":true,"component":"via-proxy"})"));
  TestServer service(ReplyJson(R"({"ok":true,"component":"direct"})"));
  const std::string port = std::to_string(service.port());
  for (const std::string& endpoint :
       {"http://127.0.0.1:" + port, "http://localhost:" + port,
        "http://svc.localhost:" + port}) {
    SCOPED_TRACE(endpoint);
    ProgramResult result = RunClient(
        {.args = {"-endpoint", endpoint},
         .env = {"HTTP_PROXY=" + proxy.url(), "http_proxy=" + proxy.url()}});
    EXPECT_EQ(result.exit_status, 0) << testing::PrintToString(result);
    EXPECT_NE(result.out.find("\"direct\""), std::string::npos) << result.out;
  }
  EXPECT_EQ(proxy.connection_count(), 0);
  EXPECT_EQ(service.requests().size(), 3u);
}

// A proxy URL that does not parse is named by its variable, never quoted: it
// may hold a password anywhere, and control characters.
TEST_F(ProxyTest, UnparsableProxyIsNamedNotQuoted) {
  struct Case {
    std::string variable;
    std::string value;
    std::string endpoint;
  };
  const Case cases[] = {
      {"HTTP_PROXY", "http://user:pa/ss@host:3128", kRemote},
      {"http_proxy", "user:pa/ss@host:3128", kRemote},
      {"HTTPS_PROXY", "http://user:pa/ss@host:3128", "https://varnock.test"},
      {"https_proxy", "http://pr\r\n\x1b[2Joxy:3128", "https://varnock.test"},
      {"HTTP_PROXY", "http://proxy:99999", kRemote},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable + "=" + c.value);
    ProgramResult result = RunClient({.args = {"-endpoint", c.endpoint},
                                      .env = {c.variable + "=" + c.value}});
    ASSERT_TRUE(FailedCheck(result));
    EXPECT_EQ(FailureText(result), "GET " + c.endpoint +
                                       "/health: " + c.variable +
                                       " is not a valid proxy URL");
  }
}

// Host names outside ASCII travel in their IDNA form, whatever the locale:
// the proxy sees it in the request line and the Host header, for the first
// request and for a redirect target.
TEST_F(ProxyTest, InternationalHostNamesTravelInAsciiForm) {
  for (const std::string locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    TestServer proxy({Redirect(302,
                               "http://\xc3\xb1"
                               "and\xc3\xba.example:8053/next"),
                      ReplyJson(R"({"ok":true,"component":"via-proxy"})")});
    ProgramResult result =
        RunClient({.args = {"-endpoint",
                            "http://B\xc3\xbc"
                            "cher.example:8053"},
                   .env = {"HTTP_PROXY=" + proxy.url(), "LANG=" + locale,
                           "LC_ALL=" + locale}});
    EXPECT_TRUE(Succeeded(result, kOkPrinted));
    const std::vector<RecordedRequest> requests = proxy.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].RequestLine(),
              "GET http://xn--bcher-kva.example:8053/health HTTP/1.1");
    EXPECT_EQ(requests[0].HeaderValue("Host"), "xn--bcher-kva.example:8053");
    EXPECT_EQ(requests[1].RequestLine(),
              "GET http://xn--and-6ma2c.example:8053/next HTTP/1.1");
    EXPECT_EQ(requests[1].HeaderValue("Host"), "xn--and-6ma2c.example:8053");
  }
}

// NO_PROXY names are compared in IDNA form, as targets travel; one that has
// no such form fails the check by the variable's name.
TEST_F(ProxyTest, NoProxyInUnicodeIsReadInAsciiForm) {
  TestServer proxy(ReplyJson(R"({"ok":true,"component":"via-proxy"})"));
  ProgramResult via = RunClient({.args = {"-endpoint", kRemote},
                                 .env = {"HTTP_PROXY=" + proxy.url(),
                                         "NO_PROXY=b\xc3\xbc"
                                         "cher.example"}});
  EXPECT_TRUE(Succeeded(via, kOkPrinted));
  EXPECT_EQ(proxy.requests().size(), 1u);

  for (const std::string variable : {"NO_PROXY", "no_proxy"}) {
    ProgramResult bad = RunClient(
        {.args = {"-endpoint", kRemote},
         .env = {"HTTP_PROXY=" + proxy.url(), variable + "=-b\xc3\xbc"
                                                         "cher.example"}});
    ASSERT_TRUE(FailedCheck(bad));
    EXPECT_EQ(FailureText(bad), std::string("GET ") + kRemote +
                                    "/health: " + variable +
                                    " has an invalid international host name");
  }
  EXPECT_EQ(proxy.requests().size(), 1u);
}

// The private hosts file names the service in IDNA form, as it is looked up.
class UnicodeNoProxyTest : public PrivateNetworkTest {
 protected:
  NameFiles Files() const override {
    NameFiles files;
    files.hosts += "127.0.0.1 xn--bcher-kva.example\n";
    return files;
  }
};

TEST_F(UnicodeNoProxyTest, NameInUnicodeBypassesTheProxy) {
  TestServer proxy(ReplyJson(R"({"ok":true,"component":"via-proxy"})"));
  TestServer service(ReplyJson(R"({"ok":true,"component":"direct"})"));
  const std::string endpoint =
      "http://b\xc3\xbc"
      "cher.example:" +
      std::to_string(service.port());
  for (const std::string list : {"b\xc3\xbc"
                                 "cher.example",
                                 ".B\xc3\x9c"
                                 "CHER.example",
                                 "other.test,*.b\xc3\xbc"
                                 "cher.example"}) {
    SCOPED_TRACE(list);
    ProgramResult result =
        RunClient({.args = {"-endpoint", endpoint},
                   .env = {"HTTP_PROXY=" + proxy.url(), "NO_PROXY=" + list}});
    EXPECT_EQ(result.exit_status, 0) << testing::PrintToString(result);
    EXPECT_NE(result.out.find("\"direct\""), std::string::npos) << result.out;
  }
  EXPECT_EQ(proxy.connection_count(), 0);
  EXPECT_EQ(service.requests().size(), 3u);
}

TEST_F(ProxyTest, InvalidInternationalHostNameFailsClearly) {
  TestServer proxy(ReplyJson(R"({"ok":true,"component":"via-proxy"})"));
  ProgramResult result = RunClient({.args = {"-endpoint",
                                             "http://-b\xc3\xbc"
                                             "cher.example:8053"},
                                    .env = {"HTTP_PROXY=" + proxy.url()}});
  ASSERT_TRUE(FailedCheck(result));
  EXPECT_EQ(FailureText(result),
            "GET: invalid international host name \"-b\xc3\xbc"
            "cher.example\": "
            "string start/ends with forbidden hyphen");
  EXPECT_EQ(proxy.connection_count(), 0);
}

}  // namespace
}  // namespace varnock::e2e
