// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Redirects: followed up to the limit, with the method and body rules, and the
// service key kept within the origin.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/test_server.h"

namespace varnock::e2e {
namespace {

constexpr char kResultPrinted[] =
    "{\n"
    "  \"decision\": \"allow\",\n"
    "  \"category\": \"\",\n"
    "  \"policy_version\": 0\n"
    "}\n";
constexpr char kDomainBody[] =
    R"({"domain":"d","journey_alias":"j1.local-check"})";

TEST(RedirectTest, FollowsARelativeLocation) {
  TestServer server({Redirect(302, "/next"), ReplyJson(R"({"ok":true})")});
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  EXPECT_EQ(result.exit_status, 0) << testing::PrintToString(result);
  EXPECT_NE(result.out.find("\"ok\": true"), std::string::npos) << result.out;
  std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].RequestLine(), "GET /health HTTP/1.1");
  EXPECT_EQ(requests[1].RequestLine(), "GET /next HTTP/1.1");
  EXPECT_EQ(requests[1].HeaderCount("X-Varnock-Service-Key"), 0);
}

struct MethodCase {
  int status;
  bool absolute_location;
  std::string method_after;  // of the redirected request
};

class PostRedirectTest : public testing::TestWithParam<MethodCase> {};

TEST_P(PostRedirectTest, KeepsOrDropsMethodAndBody) {
  const MethodCase& c = GetParam();
  TestServer server({[&c](Connection& conn, const RecordedRequest& r) {
                       std::string location = "/moved";
                       if (c.absolute_location) {
                         location =
                             "http://" + *r.HeaderValue("Host") + location;
                       }
                       Redirect(c.status, location)(conn, r);
                     },
                     ReplyJson(R"({"decision":"allow"})")});
  ProgramResult result =
      RunClient({.args = {"-endpoint", server.url(), "-domain", "d"},
                 .env = {"VARNOCK_SERVICE_KEY=key-1"}});
  EXPECT_TRUE(Succeeded(result, kResultPrinted));
  std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, kDomainBody);
  const RecordedRequest& second = requests[1];
  EXPECT_EQ(second.RequestLine(), c.method_after + " /moved HTTP/1.1");
  if (c.method_after == "POST") {
    EXPECT_EQ(second.body, kDomainBody);
    EXPECT_EQ(second.HeaderValue("Content-Length"),
              std::to_string(std::string_view(kDomainBody).size()));
  } else {
    EXPECT_EQ(second.body, "");
    EXPECT_EQ(second.HeaderValue("Content-Length").value_or("0"), "0")
        << second.raw;
    EXPECT_EQ(second.HeaderCount("Transfer-Encoding"), 0) << second.raw;
  }
  // Same origin: the key goes along.
  EXPECT_EQ(second.HeaderValue("X-Varnock-Service-Key"), "key-1") << second.raw;
}

INSTANTIATE_TEST_SUITE_P(Statuses, PostRedirectTest,
                         testing::Values(MethodCase{301, false, "GET"},
                                         MethodCase{302, false, "GET"},
                                         MethodCase{302, true, "GET"},
                                         MethodCase{303, false, "GET"},
                                         MethodCase{307, false, "POST"},
                                         MethodCase{307, true, "POST"},
                                         MethodCase{308, false, "POST"}),
                         [](const testing::TestParamInfo<MethodCase>& info) {
                           return "Status" + std::to_string(info.param.status) +
                                  (info.param.absolute_location ? "Absolute"
                                                                : "Relative");
                         });

// Answers /health with a redirect to /r1, /r1 to /r2, and so on; /r<last>
// gets the status record.
Handler RedirectChain(int last) {
  return [last](Connection& c, const RecordedRequest& r) {
    int n = r.target == "/health" ? 0 : std::stoi(r.target.substr(2));
    if (n == last) {
      ReplyJson(R"({"ok":true})")(c, r);
    } else {
      Redirect(302, "/r" + std::to_string(n + 1))(c, r);
    }
  };
}

TEST(RedirectTest, TenRequestsInAllAreAllowed) {
  TestServer server(RedirectChain(9));
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  EXPECT_EQ(result.exit_status, 0) << testing::PrintToString(result);
  std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_EQ(requests.back().target, "/r9");
}

TEST(RedirectTest, ARedirectAnswerToTheTenthRequestFails) {
  TestServer server(RedirectChain(1000));
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  EXPECT_TRUE(FailedCheck(result));
  EXPECT_NE(result.err, kRejected);
  std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_EQ(requests.back().target, "/r9");
}

TEST(RedirectTest, ServiceKeyStaysWithinTheOrigin) {
  TestServer other(ReplyJson(R"({"decision":"allow"})"));
  TestServer server(Redirect(307, other.url() + "/elsewhere"));
  ProgramResult result =
      RunClient({.args = {"-endpoint", server.url(), "-domain", "d"},
                 .env = {"VARNOCK_SERVICE_KEY=key-1"}});
  EXPECT_TRUE(Succeeded(result, kResultPrinted));
  std::vector<RecordedRequest> first = server.requests();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].HeaderValue("X-Varnock-Service-Key"), "key-1");
  std::vector<RecordedRequest> second = other.requests();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].RequestLine(), "POST /elsewhere HTTP/1.1");
  EXPECT_EQ(second[0].body, kDomainBody);
  EXPECT_EQ(second[0].HeaderCount("X-Varnock-Service-Key"), 0) << second[0].raw;
  EXPECT_EQ(second[0].raw.find("key-1"), std::string::npos);
}

TEST(RedirectTest, FinalStatusDecides) {
  TestServer server({Redirect(302, "/gone"), ReplyJson("{}", 404)});
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  EXPECT_TRUE(FailedCheck(result));
  EXPECT_EQ(result.err, kRejected);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(RedirectTest, RedirectToAnotherSchemeFails) {
  TestServer target(ReplyJson(R"({"ok":true})"));
  TestServer server(
      Redirect(302, "ftp://127.0.0.1:" + std::to_string(target.port()) + "/x"));
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  EXPECT_TRUE(FailedCheck(result));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(target.connection_count(), 0);
}

// A redirect target that names no host is refused like such an endpoint,
// not sent to the host a lenient parser would make of its path (here through
// the proxy, which would see it).
TEST(RedirectTest, TargetWithoutHostIsNotFollowed) {
  TestServer proxy(ReplyJson(R"({"ok":true})"));
  for (const std::string location :
       {"http:/evil/x", "http:///evil/x", "https:/evil", "///evil/x"}) {
    SCOPED_TRACE(location);
    TestServer server(Redirect(307, location));
    ProgramResult result = RunClient(
        {.args = {"-endpoint", server.url(), "-domain", "d"},
         .env = {"HTTP_PROXY=" + proxy.url(), "HTTPS_PROXY=" + proxy.url(),
                 "VARNOCK_SERVICE_KEY=topsecret"}});
    ASSERT_TRUE(FailedCheck(result));
    EXPECT_EQ(FailureText(result),
              "POST " + server.url() +
                  "/v1/domain: bad redirect location: invalid URL: No host "
                  "part in the URL");
    EXPECT_EQ(server.requests().size(), 1u);
  }
  EXPECT_EQ(proxy.connection_count(), 0);
}

struct BadLocationCase {
  std::string name;
  std::string location;  // as the redirect answer sends it
  std::string cause;     // after "GET <url>/health: "
};

void PrintTo(const BadLocationCase& c, std::ostream* os) { *os << c.name; }

class BadLocationTest : public testing::TestWithParam<BadLocationCase> {};

// A Location that cannot be followed ends the check in one line that says
// so, quoting nothing the peer could use to break or repaint the line.
TEST_P(BadLocationTest, FailsInOneLineNamingTheCause) {
  const BadLocationCase& c = GetParam();
  TestServer server(Redirect(302, c.location));
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  ASSERT_TRUE(FailedCheck(result));
  EXPECT_EQ(FailureText(result), "GET " + server.url() + "/health: " + c.cause);
  EXPECT_EQ(server.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Locations, BadLocationTest,
    testing::Values(
        BadLocationCase{"ControlCharacter",
                        "/a\x01"
                        "b",
                        "bad redirect location: control character"},
        BadLocationCase{"TerminalEscape", "\x1b[31mred",
                        "bad redirect location: control character"},
        BadLocationCase{"ControlCharacterInAFullUrl",
                        "http://127.0.0.1:1/a\x7f"
                        "b",
                        "bad redirect location: control character"},
        BadLocationCase{"UnclosedIpv6Bracket", "http://[bad",
                        "bad redirect location: Bad IPv6 address"},
        BadLocationCase{"UnsupportedScheme", "ftp://x/",
                        "redirect to ftp://x/: unsupported URL scheme \"ftp\" "
                        "(only http and https)"},
        BadLocationCase{"UnsupportedSchemeWithPassword", "ftp://u:secret@x/",
                        "redirect to ftp://u:***@x/: unsupported URL scheme "
                        "\"ftp\" (only http and https)"}),
    [](const testing::TestParamInfo<BadLocationCase>& info) {
      return info.param.name;
    });

// A format character (Unicode's category Cf) shows nothing itself, or
// changes how what is around it shows, so the line a person or a log tool
// reads would not be the line written: each one a Location brings to the
// failure line is escaped. All are format characters in the Unicode of
// Debian 12's libunistring (14.0) and of Debian 13's.
TEST(RedirectTest, FormatCharactersOfALocationAreEscaped) {
  struct Case {
    std::string character;
    std::string shown;
  };
  const Case cases[] = {
      {"\u00ad", "\\u00ad"},          // soft hyphen
      {"\u200b", "\\u200b"},          // zero width space
      {"\u200c", "\\u200c"},          // zero width non-joiner
      {"\u200d", "\\u200d"},          // zero width joiner
      {"\u202e", "\\u202e"},          // right-to-left override
      {"\u2060", "\\u2060"},          // word joiner
      {"\u2064", "\\u2064"},          // invisible plus
      {"\ufeff", "\\ufeff"},          // zero width no-break space
      {"\ufff9", "\\ufff9"},          // interlinear annotation anchor
      {"\ufffa", "\\ufffa"},          // interlinear annotation separator
      {"\ufffb", "\\ufffb"},          // interlinear annotation terminator
      {"\U000110bd", "\\U000110bd"},  // Kaithi number sign
      {"\U000e0001", "\\U000e0001"},  // language tag
      {"\U000e0020", "\\U000e0020"},  // tag space
      {"\U000e0041", "\\U000e0041"},  // tag A, of a hidden word
      {"\U000e007f", "\\U000e007f"},  // cancel tag
      {"\u00fc", "\u00fc"},           // and a letter, which stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    TestServer server(Redirect(302, "ftp://x/a" + c.character + "b"));
    const ProgramResult result =
        RunClient({.args = {"-endpoint", server.url()}});
    ASSERT_TRUE(FailedCheck(result));
    EXPECT_EQ(FailureText(result),
              "GET " + server.url() + "/health: redirect to ftp://x/a" +
                  c.shown +
                  "b: unsupported URL scheme \"ftp\" (only http "
                  "and https)");
  }
}

}  // namespace
}  // namespace varnock::e2e
