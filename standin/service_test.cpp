// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "standin/service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/json.hpp>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace varnock::standin {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr std::string_view kBody =
    R"({"domain":"a.malware.test","journey_alias":"j1.local-check"})";

TEST(ServiceTest, HealthReportsPolicyAndUptime) {
  const Service service("", steady_clock::now() - seconds(90));
  for (std::string_view method : {"GET", "HEAD"}) {
    const Reply reply = service.Handle({method, "/health", "", ""});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"ok":true,"component":"varnock-standin",)"
                          R"("policy_version":42,"uptime_seconds":90})");
  }
}

TEST(ServiceTest, HealthNeedsNoKey) {
  const Service service("secret", steady_clock::now());
  EXPECT_EQ(service.Handle({"GET", "/health", "", ""}).status, 200);
}

TEST(ServiceTest, EvaluatesDomainsFromThePolicy) {
  const Service service("", steady_clock::now());
  struct Case {
    std::string_view body;
    std::string_view reply;
  };
  const Case cases[] = {
      {kBody,
       R"({"decision":"deny","category":"malware","policy_version":42})"},
      {R"({"domain":"Example.COM.","journey_alias":""})",
       R"({"decision":"allow","category":"reference","policy_version":42})"},
      // Members in any order, and members of no interest, are accepted.
      {R"({"journey_alias":"x","extra":[1],"domain":"nowhere.invalid"})",
       R"({"decision":"allow","category":"uncategorized","policy_version":42})"},
      // Escaped text is decoded before the policy sees it.
      {R"({"domain":"ads.example\u002enet","journey_alias":"\u003c"})",
       R"({"decision":"deny","category":"advertising","policy_version":42})"},
  };
  for (const Case& c : cases) {
    const Reply reply = service.Handle({"POST", "/v1/domain", "", c.body});
    EXPECT_EQ(reply.status, 200) << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.body;
  }
}

TEST(ServiceTest, RejectsMalformedDomainRequests) {
  const Service service("", steady_clock::now());
  struct Case {
    std::string_view body;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "request body is not valid JSON"},
      {R"({"domain":"example.com",)", "request body is not valid JSON"},
      {R"({"domain":"a","journey_alias":"b"} {})",
       "request body is not valid JSON"},
      {R"(["example.com"])", "request body must be a JSON object"},
      {"null", "request body must be a JSON object"},
      {R"({"journey_alias":"j"})", R"("domain" must be a string)"},
      {R"({"domain":null,"journey_alias":"j"})",
       R"("domain" must be a string)"},
      {R"({"domain":7,"journey_alias":"j"})", R"("domain" must be a string)"},
      {R"({"domain":"example.com"})", R"("journey_alias" must be a string)"},
      {R"({"domain":"example.com","journey_alias":1})",
       R"("journey_alias" must be a string)"},
      {R"({"domain":"","journey_alias":"j"})", R"("domain" must not be empty)"},
      {R"({"domain":".","journey_alias":"j"})",
       R"("domain" must not be empty)"},
  };
  for (const Case& c : cases) {
    const Reply reply = service.Handle({"POST", "/v1/domain", "", c.body});
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_EQ(reply.body,
              boost::json::serialize(boost::json::object{{"error", c.error}}))
        << c.body;
  }
}

TEST(ServiceTest, DomainChecksNeedTheConfiguredKey) {
  const Service service("s3cret", steady_clock::now());
  struct Case {
    std::string_view key;
    int status;
  };
  const Case cases[] = {
      {"s3cret", 200}, {"", 401},        {"s3cre", 401},
      {"s3crex", 401}, {"s3cret!", 401}, {"S3CRET", 401},
  };
  for (const Case& c : cases) {
    const Reply reply = service.Handle({"POST", "/v1/domain", c.key, kBody});
    EXPECT_EQ(reply.status, c.status) << c.key;
  }
  // The key is looked at before the body, so a keyless caller cannot probe it.
  EXPECT_EQ(service.Handle({"POST", "/v1/domain", "", "not json"}).status, 401);
}

TEST(ServiceTest, WithoutAConfiguredKeyAnyKeyIsAccepted) {
  const Service service("", steady_clock::now());
  EXPECT_EQ(service.Handle({"POST", "/v1/domain", "whatever", kBody}).status,
            200);
}

TEST(ServiceTest, UnknownPathsAndWrongMethods) {
  const Service service("", steady_clock::now());
  struct Case {
    std::string_view method;
    std::string_view path;
    int status;
    std::string_view allow;
  };
  const Case cases[] = {
      {"GET", "/", 404, ""},
      {"GET", "/health/", 404, ""},
      {"GET", "/v1/domain/x", 404, ""},
      {"POST", "/v1/domains", 404, ""},
      {"POST", "/health", 405, "GET, HEAD"},
      {"DELETE", "/health", 405, "GET, HEAD"},
      {"GET", "/v1/domain", 405, "POST"},
      {"PUT", "/v1/domain", 405, "POST"},
  };
  for (const Case& c : cases) {
    const Reply reply = service.Handle({c.method, c.path, "", kBody});
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(reply.allow, c.allow) << c.method << " " << c.path;
    EXPECT_TRUE(boost::json::parse(reply.body).as_object().contains("error"))
        << c.method << " " << c.path;
  }
}

// A server with the service attached, listening on a free loopback port for
// the life of the fixture.
class ServedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Attach(service_, server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs.
    while (!server_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void TearDown() override {
    server_.stop();
    if (listener_.joinable()) listener_.join();
  }

  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    return client;
  }

  const Service service_{"k", steady_clock::now()};
  httplib::Server server_;
  int port_ = 0;
  std::thread listener_;
};

TEST_F(ServedTest, AnswersOverHttp) {
  httplib::Client client = Client();
  // One connection throughout: a request whose body was not wanted must not
  // spill into the next one.
  client.set_keep_alive(true);

  const auto health = client.Get("/health?probe=1");
  ASSERT_TRUE(health) << httplib::to_string(health.error());
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(boost::json::parse(health->body).at("component"),
            "varnock-standin");

  const auto wrong_path =
      client.Post("/v1/other", std::string(kBody), "application/json");
  ASSERT_TRUE(wrong_path);
  EXPECT_EQ(wrong_path->status, 404);

  const auto wrong_method =
      client.Post("/health", std::string(kBody), "application/json");
  ASSERT_TRUE(wrong_method);
  EXPECT_EQ(wrong_method->status, 405);
  EXPECT_EQ(wrong_method->get_header_value("Allow"), "GET, HEAD");

  const auto keyless =
      client.Post("/v1/domain", std::string(kBody), "application/json");
  ASSERT_TRUE(keyless);
  EXPECT_EQ(keyless->status, 401);

  const auto allowed =
      client.Post("/v1/domain", {{"x-varnock-service-key", "k"}},
                  std::string(kBody), "application/json");
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->status, 200);
  EXPECT_EQ(allowed->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(allowed->body,
            R"({"decision":"deny","category":"malware","policy_version":42})");
}

TEST_F(ServedTest, MethodsWithoutRoutesGetTheServicesAnswer) {
  httplib::Client client = Client();
  httplib::Request request;
  request.method = "TRACE";
  request.path = "/health";
  const auto trace = client.send(request);
  ASSERT_TRUE(trace) << httplib::to_string(trace.error());
  EXPECT_EQ(trace->status, 405);
  EXPECT_EQ(trace->get_header_value("Allow"), "GET, HEAD");
}

}  // namespace
}  // namespace varnock::standin
