// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Health checks: the request the program sends, and how each reply record is
// decoded and printed.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/private_network.h"
#include "tests/e2e/test_server.h"

namespace varnock::e2e {
namespace {

// Runs the client program against a local test server and checks both ends: the request the server
// recorded and what the program printed or how it failed. Each test starts its server before the
// program, since the reply must be ready when the program connects, and reads the recorded
// requests after the program has ended. The two tests on the request share one set of expectations
// for its line, headers and body. Reply decoding is driven by a table, each row pairing a body
// with either the expected output or the expected error text.
void ExpectHealthRequest(const RecordedRequest& r) {
  EXPECT_EQ(r.RequestLine(), "GET /health HTTP/1.1");
  EXPECT_EQ(r.HeaderCount("Content-Type"), 1) << r.raw;
  EXPECT_EQ(r.HeaderValue("Content-Type"), "application/json");
  EXPECT_EQ(r.HeaderCount("X-Varnock-Service-Key"), 0) << r.raw;
  EXPECT_EQ(r.HeaderCount("Accept"), 0) << r.raw;
  EXPECT_EQ(r.HeaderCount("Authorization"), 0) << r.raw;
  EXPECT_EQ(r.HeaderCount("Transfer-Encoding"), 0) << r.raw;
  // A missing Content-Length counts as zero, so a GET may leave the header out or send an explicit
  // 0.
  EXPECT_EQ(r.HeaderValue("Content-Length").value_or("0"), "0") << r.raw;
  EXPECT_EQ(r.body, "");
}

TEST(HealthTest, SendsAPlainGetWithoutTheServiceKeyAndPrintsTheStatus) {
  TestServer server(ReplyJson(kFullStatus));
  // The key is set in the environment on purpose: its absence from the request then shows that the
  // program held it back, not that it had none.
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()},
                                    .env = {"VARNOCK_SERVICE_KEY=secret-key"}});
  EXPECT_TRUE(Succeeded(result, kFullStatusPrinted));
  if (kMemoryBoundsApply) {
    EXPECT_LT(result.max_rss_kib, kMaxRssKib);
  }
  std::vector<RecordedRequest> requests = server.requests();
  // Stops the test here on a wrong count, so that requests[0] is never read from an empty vector.
  ASSERT_EQ(requests.size(), 1u);
  ExpectHealthRequest(requests[0]);
  EXPECT_EQ(requests[0].HeaderValue("Host"),
            "127.0.0.1:" + std::to_string(server.port()));
  // Searches the whole raw request, so the key is also caught under another header name or in the
  // request line.
  EXPECT_EQ(requests[0].raw.find("secret-key"), std::string::npos);
}

// The default endpoint is a fixed port, which anything on the machine may
// hold: the test runs in a network namespace of its own, where only it
// listens. Without the right to make one it uses the machine's network and
// fails, rather than skips, when the port is taken.
TEST(HealthTest, WithoutOptionsAsksTheDefaultEndpoint) {
  // A lambda, so that the same check can run in the private network or, failing that, directly.
  // FAIL and ASSERT return from the lambda only, not from the test.
  const auto check = [] {
    // Held in an optional so that the server can be built inside the try block and still be alive
    // when its requests are read.
    std::optional<TestServer> server;
    try {
      server.emplace(ReplyJson(kFullStatus), 8053);
    } catch (const std::runtime_error& e) {
      FAIL() << "cannot listen on 127.0.0.1:8053: " << e.what();
    }
    ProgramResult result = RunClient({});
    EXPECT_TRUE(Succeeded(result, kFullStatusPrinted));
    std::vector<RecordedRequest> requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    ExpectHealthRequest(requests[0]);
    EXPECT_EQ(requests[0].HeaderValue("Host"), "127.0.0.1:8053");
  };
  // An empty result means a private network was made; otherwise the text says why not, and the
  // check runs below on the machine's network.
  const std::string no_namespace = RunInPrivateNetwork(check);
  if (!no_namespace.empty()) {
    std::cerr << "no private network (" << no_namespace
              << "); using the machine's\n";
    check();
  }
}

class HealthReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(HealthReplyTest, DecodesAndPrintsOrFails) {
  const ReplyCase& c = GetParam();
  TestServer server(ReplyJson(c.body));
  // A row that should succeed gives the printed text and no error; a row that should fail leaves
  // the printed text empty and gives the error.
  EXPECT_TRUE(MadeOf(RunClient({.args = {"-endpoint", server.url()}}), c));
  // Holds for failing rows too: a reply that cannot be decoded must not make the program ask
  // again.
  EXPECT_EQ(server.requests().size(), 1u);
}

// The arguments are pasted in as JSON text, so a string brings its own quotes: "\"x\"" prints as
// "x", while 9 stays bare. Taking numbers as text also lets 18446744073709551615 through
// unchanged.
std::string Printed(std::string_view ok, std::string_view component,
                    std::string_view version, std::string_view uptime) {
  return "{\n  \"ok\": " + std::string(ok) +
         ",\n  \"component\": " + std::string(component) +
         ",\n  \"policy_version\": " + std::string(version) +
         ",\n  \"uptime_seconds\": " + std::string(uptime) + "\n}\n";
}

// The number rows sit on both sides of the type limits: 18446744073709551615 is the largest uint64
// and prints, one more fails; -9223372036854775808 is the smallest int64 and prints, while
// 9223372036854775808 is one above the largest and fails. 1e3 fails although it equals 1000,
// because an integer field takes no exponent or fraction.
INSTANTIATE_TEST_SUITE_P(
    Replies, HealthReplyTest,
    testing::Values(
        ReplyCase{"Full", kFullStatus, kFullStatusPrinted},
        ReplyCase{"EmptyObjectPrintsZeros", "{}",
                  Printed("false", "\"\"", "0", "0")},
        ReplyCase{"NullPrintsZeros", "null",
                  Printed("false", "\"\"", "0", "0")},
        ReplyCase{"NullMembersPrintZeros",
                  R"({"ok":null,"component":null,"policy_version":null})",
                  Printed("false", "\"\"", "0", "0")},
        ReplyCase{"KeysMatchIgnoringCase",
                  R"({"OK":true,"Component":"x","POLICY_VERSION":9})",
                  Printed("true", "\"x\"", "9", "0")},
        ReplyCase{"OtherMembersIgnored",
                  R"({"extra":[1,{"ok":false}],"ok":true,"more":{"a":"b"}})",
                  Printed("true", "\"\"", "0", "0")},
        ReplyCase{"LaterDuplicateWins",
                  R"({"component":"first","component":"second"})",
                  Printed("false", "\"second\"", "0", "0")},
        ReplyCase{"IntegerExtremes",
                  R"({"policy_version":18446744073709551615,)"
                  R"("uptime_seconds":-9223372036854775808})",
                  Printed("false", "\"\"", "18446744073709551615",
                          "-9223372036854775808")},
        ReplyCase{"DataAfterTheObjectIgnored", "{\"ok\":true} trailing {[",
                  Printed("true", "\"\"", "0", "0")},
        ReplyCase{"OkAsStringFails", R"({"ok":"yes"})", "",
                  R"(cannot decode string into "ok" of type bool)"},
        ReplyCase{"ArrayFails", "[]", "", "cannot decode array into Status"},
        ReplyCase{"NegativePolicyVersionFails", R"({"policy_version":-1})", "",
                  R"(cannot decode number -1 into "policy_version" of type )"
                  "uint64 (out of range)"},
        ReplyCase{"PolicyVersionOutOfRangeFails",
                  R"({"policy_version":18446744073709551616})", "",
                  R"(cannot decode number 18446744073709551616 into )"
                  R"("policy_version" of type uint64 (out of range))"},
        ReplyCase{"UptimeOutOfRangeFails",
                  R"({"uptime_seconds":9223372036854775808})", "",
                  R"(cannot decode number 9223372036854775808 into )"
                  R"("uptime_seconds" of type int64 (out of range))"},
        ReplyCase{"ComponentAsNumberFails", R"({"component":5})", "",
                  R"(cannot decode number into "component" of type string)"},
        ReplyCase{"FractionFails", R"({"uptime_seconds":1.5})", "",
                  R"(cannot decode number 1.5 into "uptime_seconds" of type )"
                  "int64"},
        ReplyCase{"ExponentFails", R"({"uptime_seconds":1e3})", "",
                  R"(cannot decode number 1e3 into "uptime_seconds" of type )"
                  "int64"},
        ReplyCase{"TruncatedObjectFails", R"({"ok":true,"compon)", "",
                  "incomplete JSON"},
        ReplyCase{"NotJsonFails", "<html>ok</html>", "", "syntax error"}),
    [](const testing::TestParamInfo<ReplyCase>& info) {
      // The row's name becomes the end of the test's name, so it must be unique in the table and
      // made of letters, digits or underscores.
      return info.param.name;
    });

// Sends the same body as the OkAsStringFails row but asks only that the field's name appear, so it
// still holds if the rest of the message is reworded.
TEST(HealthTest, DecoderErrorNamesTheOffendingField) {
  TestServer server(ReplyJson(R"({"ok":"yes"})"));
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  ASSERT_TRUE(FailedCheck(result));
  EXPECT_NE(FailureText(result).find("ok"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace varnock::e2e
