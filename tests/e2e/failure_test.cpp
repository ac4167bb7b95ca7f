// Failed checks: every one ends with status 1, nothing on standard output and
// exactly one "Varnock check failed: " line on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/reserved_port.h"
#include "tests/e2e/test_server.h"

namespace varnock::e2e {
namespace {

constexpr char kValidStatus[] = R"({"ok":true,"component":"c"})";

struct StatusCase {
  int status;
  std::string body;
  bool accepted;
};

class StatusCodeTest : public testing::TestWithParam<StatusCase> {};

// Only 2xx is accepted; anything else is rejected without reading the body.
TEST_P(StatusCodeTest, OnlyTwoHundredsAreAccepted) {
  const StatusCase& c = GetParam();
  TestServer server(ReplyJson(c.body, c.status));
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  if (c.accepted) {
    EXPECT_TRUE(Succeeded(result,
                          "{\n  \"ok\": true,\n  \"component\": \"c\",\n"
                          "  \"policy_version\": 0,\n  \"uptime_seconds\": 0\n}\n"));
  } else {
    EXPECT_TRUE(FailedCheck(result));
    EXPECT_EQ(result.err, kRejected);
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, StatusCodeTest,
    testing::Values(StatusCase{200, kValidStatus, true},
                    StatusCase{201, kValidStatus, true},
                    StatusCase{299, kValidStatus, true},
                    StatusCase{300, kValidStatus, false},
                    StatusCase{302, kValidStatus, false},  // no Location
                    StatusCase{304, "", false},
                    StatusCase{400, kValidStatus, false},
                    StatusCase{404, kValidStatus, false},
                    StatusCase{500, kValidStatus, false},
                    StatusCase{503, "", false}),
    [](const testing::TestParamInfo<StatusCase>& info) {
      return "Status" + std::to_string(info.param.status);
    });

TEST(FailureTest, EmptyTwoHundredBodiesFailAtEndOfInput) {
  for (int status : {200, 204}) {
    SCOPED_TRACE(status);
    TestServer server(Reply({.status = status}));
    ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
    EXPECT_TRUE(FailedCheck(result));
    EXPECT_EQ(FailureText(result), "incomplete JSON");
  }
}

TEST(FailureTest, RefusedConnectionNamesMethodAndUrl) {
  const ReservedPort refusing;
  const std::string port = std::to_string(refusing.port());
  const std::string url = "http://127.0.0.1:" + port;
  const std::string tls_url = "https://127.0.0.1:" + port;
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string full_url;
  };
  for (const Case& c :
       {Case{{"-endpoint", url}, "GET", url + "/health"},
        Case{{"-endpoint", url + "/", "-domain", "d"}, "POST",
             url + "/v1/domain"},
        Case{{"-endpoint", tls_url}, "GET", tls_url + "/health"}}) {
    SCOPED_TRACE(c.full_url);
    ProgramResult result = RunClient({.args = c.args});
    ASSERT_TRUE(FailedCheck(result));
    EXPECT_NE(result.err.find(c.method), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.full_url), std::string::npos) << result.err;
    EXPECT_LT(result.elapsed_seconds(), 2.0);
  }
}

// Endpoints that must fail before anything reaches the network.
TEST(FailureTest, UnusableEndpointsFailWithoutConnecting) {
  TestServer server(ReplyJson(kValidStatus));
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::string control = "invalid URL: it contains a control character";
  struct Case {
    std::string endpoint;
    std::string text;  // the whole error text
  };
  for (const Case& c : {
           Case{"",
                "GET /health: unsupported URL scheme \"\" "
                "(only http and https)"},
           Case{"ftp://" + host, "GET ftp://" + host +
                                     "/health: unsupported URL scheme "
                                     "\"ftp\" (only http and https)"},
           Case{host, "GET " + host +
                          "/health: unsupported URL scheme \"\" "
                          "(only http and https)"},
           Case{"http://" + host + "/a\nb", control},
           Case{"http://" + host + "\n", control},
           Case{"http://" + host + "/\r\nX-Injected: 1", control},
       }) {
    SCOPED_TRACE("endpoint \"" + c.endpoint + "\"");
    ProgramResult result = RunClient({.args = {"-endpoint", c.endpoint}});
    EXPECT_TRUE(FailedCheck(result));
    EXPECT_EQ(FailureText(result), c.text);
  }
  EXPECT_EQ(server.connection_count(), 0);
}

TEST(FailureTest, ServiceKeyWithLineBreaksIsNotSent) {
  for (const std::string& key :
       {std::string("k\r\nX-Injected: 1"), std::string("k\nX-Injected: 1"),
        std::string("k\rX-Injected: 1")}) {
    SCOPED_TRACE(testing::PrintToString(key));
    TestServer server(ReplyJson(R"({"decision":"allow"})"));
    ProgramResult result =
        RunClient({.args = {"-endpoint", server.url(), "-domain", "d"},
                   .env = {"VARNOCK_SERVICE_KEY=" + key}});
    EXPECT_TRUE(FailedCheck(result));
    for (const RecordedRequest& r : server.requests()) {
      EXPECT_EQ(r.HeaderCount("X-Injected"), 0) << r.raw;
    }
    EXPECT_EQ(server.requests().size(), 0u);
  }
}

struct BrokenReplyCase {
  std::string name;
  Handler handler;
  std::string cause;  // after "GET <url>/health: "
};

class BrokenReplyTest : public testing::TestWithParam<BrokenReplyCase> {};

TEST_P(BrokenReplyTest, Fails) {
  TestServer server(GetParam().handler);
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  EXPECT_TRUE(FailedCheck(result));
  EXPECT_EQ(FailureText(result),
            "GET " + server.url() + "/health: " + GetParam().cause);
  EXPECT_LT(result.elapsed_seconds(), 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BrokenReplyTest,
    testing::Values(
        BrokenReplyCase{"ClosedWithoutReply", CloseWithoutReply(),
                        "Empty reply from server"},
        BrokenReplyCase{"ClosedInTheHead",
                        SendRawThenClose("HTTP/1.1 200 OK\r\nContent-Le"),
                        "connection closed inside the reply header block"},
        BrokenReplyCase{"ClosedInTheBody",
                        SendRawThenClose("HTTP/1.1 200 OK\r\n"
                                         "Content-Length: 100\r\n\r\n"
                                         "{\"ok\":tr"),
                        "transfer closed with 92 bytes remaining to read"},
        BrokenReplyCase{"ClosedInAChunk",
                        SendRawThenClose("HTTP/1.1 200 OK\r\n"
                                         "Transfer-Encoding: chunked\r\n\r\n"
                                         "20\r\n{\"ok\":tr"),
                        "transfer closed with outstanding read data remaining"},
        BrokenReplyCase{"NotHttp", SendRawThenClose("{\"ok\":true}\r\n\r\n"),
                        "Received HTTP/0.9 when not allowed"},
        BrokenReplyCase{"BadGzip",
                        Reply({.headers = {{"Content-Encoding", "gzip"}},
                               .body = "{\"ok\":true}"}),
                        "Error while processing content unencoding: incorrect "
                        "header check"}),
    [](const testing::TestParamInfo<BrokenReplyCase>& info) {
      return info.param.name;
    });

// The one slow test: a service that accepts and never answers is given up on
// after the five-second bound.
TEST(FailureTest, SilentServiceFailsAfterFiveSeconds) {
  TestServer server(Hang());
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  EXPECT_TRUE(FailedCheck(result));
  EXPECT_FALSE(result.timed_out);
  EXPECT_GE(result.elapsed_seconds(), 4.5);
  EXPECT_LE(result.elapsed_seconds(), 8.0);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(FailureTest, UnwritableStandardOutputFailsTheCheck) {
  for (bool broken_pipe : {false, true}) {
    SCOPED_TRACE(broken_pipe ? "broken pipe" : "/dev/full");
    TestServer server(ReplyJson(kValidStatus));
    ClientRun run{.args = {"-endpoint", server.url()}};
    if (broken_pipe) {
      run.stdout_broken_pipe = true;
    } else {
      run.stdout_path = "/dev/full";
    }
    ProgramResult result = RunClient(run);
    EXPECT_TRUE(FailedCheck(result));
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace varnock::e2e
