// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The client library as its users call it: the HTTPClient settings, the
// deadline, and the records and errors it returns.
#include "varnock/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/dns_server.h"
#include "tests/e2e/private_network.h"
#include "tests/e2e/reserved_port.h"
#include "tests/e2e/test_server.h"
#include "tests/scoped_env.h"

namespace varnock {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(ClientTest, HealthAndEvaluateDomainReturnTheirRecords) {
  e2e::TestServer server(std::vector<e2e::Handler>{
      e2e::ReplyJson(R"({"ok":true,"component":"c","policy_version":3,)"
                     R"("uptime_seconds":-4})"),
      e2e::ReplyJson(R"({"decision":"deny","category":"ads",)"
                     R"("policy_version":5})")});
  const HttpClient http;
  const Client client{server.url(), "k", &http};
  const Deadline deadline = Deadline::After(seconds(5));

  const Result<Status> health = client.Health(deadline);
  ASSERT_FALSE(health.error) << health.error.text();
  EXPECT_TRUE(health.value.OK);
  EXPECT_EQ(health.value.Component, "c");
  EXPECT_EQ(health.value.PolicyVersion, 3u);
  EXPECT_EQ(health.value.UptimeSeconds, -4);

  const Result<DomainResult> domain =
      client.EvaluateDomain(deadline, "alias", "example.com");
  ASSERT_FALSE(domain.error) << domain.error.text();
  EXPECT_EQ(domain.value.Decision, "deny");
  EXPECT_EQ(domain.value.Category, "ads");
  EXPECT_EQ(domain.value.PolicyVersion, 5u);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body,
            R"({"domain":"example.com","journey_alias":"alias"})");
  EXPECT_EQ(requests[1].HeaderValue("X-Varnock-Service-Key"), "k");
}

// The deadline is the exchange's one time limit: a hang ends at it, in its
// words, whatever libcurl was waiting for.
TEST(ClientTest, TheDeadlineEndsAHungExchange) {
  e2e::TestServer server(e2e::Hang());
  const HttpClient http;
  const Client client{server.url(), "", &http};
  const Deadline deadline = Deadline::After(milliseconds(300));
  const auto start = Clock::now();
  const Result<Status> got = client.Health(deadline);
  ASSERT_TRUE(got.error);
  EXPECT_LT(SecondsSince(start), 2.0);
  EXPECT_EQ(got.error.text(),
            "GET " + server.url() + "/health: deadline exceeded");
  EXPECT_EQ(got.error.kind(), ErrorKind::kDeadline);
  EXPECT_EQ(got.error.cause(), Cause::kDeadlineExceeded);
}

// Released while the server holds the request unanswered: the exchange
// underway ends at once, not when a timeout would end it.
TEST(ClientTest, ReleasingTheDeadlineAbortsTheExchange) {
  e2e::TestServer server(e2e::Hang());
  HttpClient http;
  const Client client{server.url(), "", &http};
  Deadline deadline = Deadline::After(seconds(10));
  std::optional<Clock::time_point> released;
  std::thread releaser([&] {
    const auto give_up = Clock::now() + seconds(5);
    while (server.requests().empty() && Clock::now() < give_up) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    if (server.requests().empty()) return;
    released = Clock::now();
    deadline.Release();
  });
  const Result<Status> got = client.Health(deadline);
  const auto returned = Clock::now();
  releaser.join();
  ASSERT_TRUE(released) << "the request never reached the server";
  ASSERT_TRUE(got.error);
  EXPECT_LT(std::chrono::duration<double>(returned - *released).count(), 1.0);
  EXPECT_EQ(got.error.text(),
            "GET " + server.url() + "/health: deadline released");
  EXPECT_EQ(got.error.kind(), ErrorKind::kDeadline);
  EXPECT_EQ(got.error.cause(), Cause::kDeadlineReleased);
  EXPECT_EQ(server.requests().size(), 1u);
}

// The text prepared in advance is the one an expired operation returns, and
// where the endpoint cannot be used at all, the failure it returns instead.
TEST(ClientTest, ExpiryErrorIsWhatAnExpiredOperationReturns) {
  e2e::TestServer server(e2e::ReplyJson("{}"));
  const std::string port = std::to_string(server.port());
  for (const std::string& base :
       {server.url(), "http://u:secret@127.0.0.1:" + port + "/b/",
        "http://b\xc3\xbc"
        "cher.example:" +
            port,
        std::string("http://"), std::string("http:/x"),
        std::string("ftp://h")}) {
    SCOPED_TRACE(base);
    const Client client{base, "k", nullptr};
    const Deadline expired(Clock::now() - milliseconds(1));
    EXPECT_EQ(client.Health(expired).error.text(),
              client.HealthExpiryError().text());
    EXPECT_EQ(client.EvaluateDomain(expired, "a", "d").error.text(),
              client.EvaluateDomainExpiryError().text());
  }
  const Client hostless{"http://", "", nullptr};
  EXPECT_EQ(hostless.HealthExpiryError().text(),
            "GET: invalid URL: No host part in the URL");
  EXPECT_EQ(server.connection_count(), 0);
}

TEST(ClientTest, AnExpiredDeadlineSendsNothing) {
  e2e::TestServer server(e2e::ReplyJson("{}"));
  const Client client{server.url(), "", nullptr};
  const Deadline deadline(Clock::now() - milliseconds(1));
  const Result<Status> got = client.Health(deadline);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error.text(),
            "GET " + server.url() + "/health: deadline exceeded");
  EXPECT_EQ(got.error.kind(), ErrorKind::kDeadline);
  EXPECT_EQ(server.connection_count(), 0);
}

TEST(ClientTest, RedirectLimitComesFromTheHttpClient) {
  e2e::TestServer server(e2e::Redirect(302, "/again"));
  HttpClient http;
  http.max_requests = 3;
  const Client client{server.url(), "", &http};
  const Result<Status> got = client.Health(Deadline::After(seconds(5)));
  ASSERT_TRUE(got.error);
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_NE(got.error.text().find("too many redirects"), std::string::npos)
      << got.error.text();
}

// The library reads no proxy variable: the process's environment names a
// proxy, and a bypass list, that would each change the road taken, and
// neither does. Run in a private network whose resolver knows no name, so
// that a request that goes direct fails there.
class ClientEnvironmentTest : public e2e::PrivateNetworkTest {
 protected:
  void SetUp() override {
    PrivateNetworkTest::SetUp();
    if (IsSkipped()) return;
    dns_.emplace();
    env_proxy_.emplace(e2e::ReplyJson(R"({"ok":true,"component":"env"})"));
    for (const char* name : {"HTTP_PROXY", "http_proxy"}) {
      env_.emplace_back(name, env_proxy_->url().c_str());
    }
    for (const char* name : {"ALL_PROXY", "all_proxy"}) {
      env_.emplace_back(name, env_proxy_->url().c_str());
    }
  }

  std::optional<e2e::DnsServer> dns_;
  std::optional<e2e::TestServer> env_proxy_;
  std::list<ScopedEnv> env_;
};

TEST_F(ClientEnvironmentTest, ProxiesComeFromTheHttpClientNotTheEnvironment) {
  const ScopedEnv no_proxy("NO_PROXY", "varnock.test");
  const ScopedEnv lower_no_proxy("no_proxy", "varnock.test");
  e2e::TestServer proxy(e2e::ReplyJson(R"({"ok":true})"));
  HttpClient http;
  http.proxies.http_proxy = proxy.url();
  const Client client{"http://varnock.test:8053", "", &http};
  const Result<Status> got = client.Health(Deadline::After(seconds(5)));
  ASSERT_FALSE(got.error) << got.error.text();
  EXPECT_TRUE(got.value.OK);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].RequestLine(),
            "GET http://varnock.test:8053/health HTTP/1.1");
  EXPECT_EQ(env_proxy_->connection_count(), 0);
}

TEST_F(ClientEnvironmentTest,
       WithoutProxiesInTheHttpClientTheRequestGoesDirect) {
  const HttpClient http;
  const Client client{"http://varnock.test:8053", "", &http};
  const Result<Status> got = client.Health(Deadline::After(seconds(5)));
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error.text(),
            "GET http://varnock.test:8053/health: Could not resolve host: "
            "varnock.test");
  EXPECT_TRUE(dns_->Asked("varnock.test"));
  EXPECT_EQ(env_proxy_->connection_count(), 0);
}

TEST(ClientTest, BaseUrlWithoutSchemeFailsBeforeSending) {
  for (const std::string base : {"", "127.0.0.1:8053", "ftp://127.0.0.1:21"}) {
    const Client client{base, "", nullptr};
    const Result<Status> got = client.Health(Deadline::After(seconds(5)));
    ASSERT_TRUE(got.error) << base;
    EXPECT_NE(got.error.text().find("unsupported URL scheme"),
              std::string::npos)
        << got.error.text();
  }
}

TEST(ClientTest, AFailedDecodeStillReturnsTheRecordAndTheDecoderText) {
  e2e::TestServer server(e2e::ReplyJson(R"({"ok":true,"component":5})"));
  const HttpClient http;
  const Client client{server.url(), "", &http};
  const Result<Status> got = client.Health(Deadline::After(seconds(5)));
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error.text(),
            "cannot decode number into \"component\" of type string");
  EXPECT_EQ(got.error.kind(), ErrorKind::kDecode);
  // What the decoder filled in before it stopped, and nothing after.
  EXPECT_TRUE(got.value.OK);
  EXPECT_EQ(got.value.Component, "");
  EXPECT_EQ(got.value.PolicyVersion, 0u);
}

TEST(ClientTest, AFailureBeforeAnyBodyReturnsAZeroRecord) {
  e2e::TestServer server(
      e2e::ReplyJson(R"({"ok":true,"component":"c","policy_version":3})", 503));
  const HttpClient http;
  const Client client{server.url(), "", &http};
  const Result<Status> got = client.Health(Deadline::After(seconds(5)));
  ASSERT_EQ(got.error.kind(), ErrorKind::kRejected);
  EXPECT_FALSE(got.value.OK);
  EXPECT_EQ(got.value.Component, "");
  EXPECT_EQ(got.value.PolicyVersion, 0u);
}

// One Client and one HttpClient serve many threads at once; each answer is
// its own request's.
TEST(ClientTest, OneClientServesSeveralThreadsAtOnce) {
  e2e::TestServer server([](e2e::Connection& connection,
                            const e2e::RecordedRequest& request) {
    // Echoes the domain back as the category, so that a mixed-up answer shows.
    const std::string body = request.body;
    const std::string domain =
        body.substr(11, body.find('"', 11) - 11);  // {"domain":"<d>",...
    e2e::ReplyJson(R"({"decision":"allow","category":")" + domain + R"("})")(
        connection, request);
  });
  const HttpClient http;
  const Client client{server.url(), "k", &http};
  const Deadline deadline = Deadline::After(seconds(20));
  constexpr int kThreads = 8;
  constexpr int kChecks = 10;
  std::vector<std::string> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kChecks; ++i) {
        const std::string domain =
            "d" + std::to_string(t) + "-" + std::to_string(i) + ".example";
        const Result<DomainResult> got =
            client.EvaluateDomain(deadline, "a", domain);
        if (got.error || got.value.Category != domain) {
          wrong[t] +=
              domain + ": " + got.error.text() + got.value.Category + "; ";
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], "") << "thread " << t;
  EXPECT_EQ(server.requests().size(), std::size_t{kThreads * kChecks});
}

// A caller tells the failures apart by kind, not by text; the texts stay
// those the program prints.
TEST(ClientTest, ErrorKindSaysWhatWentWrong) {
  const e2e::ReservedPort refusing;
  const std::string refused_url =
      "http://127.0.0.1:" + std::to_string(refusing.port());
  struct Case {
    std::string name;
    std::optional<e2e::Handler> handler;  // none: the refused port
    ErrorKind kind;
    Cause cause;
    std::string text_start;  // after "GET <url>/health: ", when transport
    milliseconds deadline{5000};
  };
  const Case cases[] = {
      {"answered", e2e::ReplyJson(R"({"ok":true})"), ErrorKind::kNone,
       Cause::kNone, ""},
      {"refused", std::nullopt, ErrorKind::kTransport, Cause::kOther,
       "GET " + refused_url + "/health: "},
      {"404", e2e::ReplyJson(R"({"ok":true})", 404), ErrorKind::kRejected,
       Cause::kRejected, "varnock request rejected"},
      {"503", e2e::ReplyJson("", 503), ErrorKind::kRejected, Cause::kRejected,
       "varnock request rejected"},
      {"undecodable", e2e::ReplyJson("<html>"), ErrorKind::kDecode,
       Cause::kOther, "syntax error"},
      {"hung past the deadline", e2e::Hang(), ErrorKind::kDeadline,
       Cause::kDeadlineExceeded, "GET ", milliseconds(300)},
      {"cut in the header block",
       e2e::SendRawThenClose("HTTP/1.1 200 OK\r\nContent-Le"),
       ErrorKind::kTransport, Cause::kClosedInHeaderBlock, "GET "},
  };
  const HttpClient http;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<e2e::TestServer> server;
    if (c.handler) server.emplace(*c.handler);
    const Client client{server ? server->url() : refused_url, "", &http};
    const Result<Status> got = client.Health(Deadline::After(c.deadline));
    EXPECT_EQ(got.ok(), c.kind == ErrorKind::kNone) << got.error.text();
    EXPECT_EQ(got.error.kind(), c.kind) << got.error.text();
    EXPECT_EQ(got.error.cause(), c.cause) << got.error.text();
    EXPECT_EQ(got.error.text().rfind(c.text_start, 0), 0u) << got.error.text();
  }
}

// Failures the client words itself carry their cause, and their words are
// the table's, exactly.
TEST(ClientTest, ItsOwnFailuresNameTheirCause) {
  // Not loopback, which bypasses every proxy, and yet never leaves the
  // machine should the proxy be passed over.
  const std::string idle = "http://0.0.0.0:1";
  struct Case {
    std::string name;
    std::optional<e2e::Handler> handler;  // serves the base URL when given
    std::string base;                     // otherwise this
    std::function<void(HttpClient&)> set;
    Cause cause;
    std::string text;  // "<base>" stands for the base URL
  };
  const auto none = [](HttpClient&) {};
  const Case cases[] = {
      {"scheme",
       {},
       "ftp://127.0.0.1:21",
       none,
       Cause::kUnsupportedScheme,
       "GET: unsupported URL scheme \"ftp\" (only http and https)"},
      {"no host",
       {},
       "http://",
       none,
       Cause::kInvalidUrl,
       "GET: invalid URL: No host part in the URL"},
      {"international name",
       {},
       "http://-b\xc3\xbc"
       "cher.example",
       none,
       Cause::kInvalidHostName,
       "GET: invalid international host name \"-b\xc3\xbc"
       "cher.example\": string start/ends with forbidden hyphen"},
      {"proxy",
       {},
       idle,
       [](HttpClient& h) {
         h.proxies.http_proxy = "http://pr oxy:1";
         h.proxies.http_proxy_variable = "http_proxy";
       },
       Cause::kInvalidProxy,
       "GET <base>/health: http_proxy is not a valid proxy URL"},
      {"bypass list",
       {},
       idle,
       [](HttpClient& h) {
         h.proxies.http_proxy = "http://proxy.invalid:1";
         h.proxies.no_proxy =
             "-b\xc3\xbc"
             "cher.example";
       },
       Cause::kInvalidProxyBypass,
       "GET <base>/health: the proxy bypass list has an invalid "
       "international host name"},
      {"roots file a directory",
       {},
       "https://127.0.0.1:1",
       [](HttpClient& h) { h.ca_file = "/"; },
       Cause::kTrustFileRefused,
       "GET https://127.0.0.1:1/health: trusted roots file / is not a "
       "regular file"},
      {"roots file missing",
       {},
       "https://127.0.0.1:1",
       [](HttpClient& h) { h.ca_file = "/nonexistent/roots.pem"; },
       Cause::kTrustFile,
       "GET https://127.0.0.1:1/health: error setting certificate file: "
       "/nonexistent/roots.pem: No such file or directory"},
      {"redirect loop", e2e::Redirect(302, "/again"), "",
       [](HttpClient& h) { h.max_requests = 2; }, Cause::kRedirectLimit,
       "GET <base>/again: too many redirects (2 requests sent)"},
      {"redirect to no URL", e2e::Redirect(302, "http://[::1/"), "", none,
       Cause::kBadRedirect,
       "GET <base>/health: bad redirect location: Bad IPv6 address"},
      {"redirect elsewhere", e2e::Redirect(302, "ftp://x/"), "", none,
       Cause::kUnsupportedScheme,
       "GET <base>/health: redirect to ftp://x/: unsupported URL scheme "
       "\"ftp\" (only http and https)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<e2e::TestServer> server;
    if (c.handler) server.emplace(*c.handler);
    const std::string base = server ? server->url() : c.base;
    HttpClient http;
    c.set(http);
    const Client client{base, "", &http};
    const Result<Status> got = client.Health(Deadline::After(seconds(5)));
    std::string text = c.text;
    if (const auto at = text.find("<base>"); at != std::string::npos) {
      text.replace(at, 6, base);
    }
    EXPECT_EQ(got.error.kind(), ErrorKind::kTransport);
    EXPECT_EQ(got.error.cause(), c.cause) << got.error.text();
    EXPECT_EQ(got.error.text(), text);
  }
}

}  // namespace
}  // namespace varnock
