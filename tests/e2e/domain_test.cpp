// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Domain checks: which arguments lead to which request, the service-key
// header, and the escaping of text on the wire and in the output.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/test_server.h"

namespace varnock::e2e {
namespace {

constexpr char kResult[] =
    R"({"decision":"allow","category":"reference","policy_version":3})";
constexpr char kResultPrinted[] =
    "{\n"
    "  \"decision\": \"allow\",\n"
    "  \"category\": \"reference\",\n"
    "  \"policy_version\": 3\n"
    "}\n";

std::string Body(std::string_view domain_json, std::string_view alias_json) {
  return "{\"domain\":\"" + std::string(domain_json) +
         "\",\"journey_alias\":\"" + std::string(alias_json) + "\"}";
}

TEST(DomainTest, PostsTheDomainWithTheServiceKeyAndPrintsTheResult) {
  TestServer server(ReplyJson(kResult));
  ProgramResult result =
      RunClient({.args = {"-endpoint", server.url(), "-domain", "example.com"},
                 .env = {"VARNOCK_SERVICE_KEY=k-123 with space"}});
  EXPECT_TRUE(Succeeded(result, kResultPrinted));
  std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.RequestLine(), "POST /v1/domain HTTP/1.1");
  EXPECT_EQ(r.body, Body("example.com", "j1.local-check"));
  EXPECT_EQ(r.HeaderCount("X-Varnock-Service-Key"), 1) << r.raw;
  EXPECT_EQ(r.HeaderValue("X-Varnock-Service-Key"), "k-123 with space");
  EXPECT_EQ(r.HeaderCount("Content-Type"), 1) << r.raw;
  EXPECT_EQ(r.HeaderValue("Content-Type"), "application/json");
  EXPECT_EQ(r.HeaderValue("Content-Length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.HeaderCount("Expect"), 0) << r.raw;
  EXPECT_EQ(r.HeaderCount("Accept"), 0) << r.raw;
  EXPECT_EQ(r.HeaderCount("Authorization"), 0) << r.raw;
  EXPECT_EQ(r.HeaderCount("Transfer-Encoding"), 0) << r.raw;
}

struct KeyCase {
  std::string name;
  std::optional<std::string> key;  // VARNOCK_SERVICE_KEY; unset if none
  std::string sent;                // the header's value on the wire
};

class ServiceKeyTest : public testing::TestWithParam<KeyCase> {};

// The header goes out exactly once whatever the key holds, its value without
// surrounding blanks; a blank key goes out empty rather than not at all.
TEST_P(ServiceKeyTest, SendsTheHeaderOnceWithTheTrimmedValue) {
  const KeyCase& c = GetParam();
  TestServer server(ReplyJson(kResult));
  std::vector<std::string> env;
  if (c.key) env.push_back("VARNOCK_SERVICE_KEY=" + *c.key);
  ProgramResult result = RunClient(
      {.args = {"-endpoint", server.url(), "-domain", "d"}, .env = env});
  EXPECT_TRUE(Succeeded(result, kResultPrinted));
  std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.HeaderCount("X-Varnock-Service-Key"), 1) << r.raw;
  // The recorder trims values itself, so the line is checked as sent.
  const std::string bare = "\r\nX-Varnock-Service-Key:" + c.sent + "\r\n";
  const std::string spaced = "\r\nX-Varnock-Service-Key: " + c.sent + "\r\n";
  EXPECT_TRUE(r.raw.find(bare) != std::string::npos ||
              r.raw.find(spaced) != std::string::npos)
      << r.raw;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ServiceKeyTest,
    testing::Values(KeyCase{"Unset", std::nullopt, ""},
                    KeyCase{"Empty", "", ""}, KeyCase{"Spaces", "   ", ""},
                    KeyCase{"Tab", "\t", ""},
                    KeyCase{"SpacesAndTabs", " \t \t", ""},
                    KeyCase{"SurroundedByBlanks", " k ", "k"},
                    KeyCase{"SurroundedByTabs", "\tk 1\t", "k 1"}),
    [](const testing::TestParamInfo<KeyCase>& info) {
      return info.param.name;
    });

struct ArgsCase {
  std::string name;
  std::vector<std::string> args;  // after -endpoint URL
  std::string request_line;
  std::string body;
};

class DomainArgsTest : public testing::TestWithParam<ArgsCase> {};

TEST_P(DomainArgsTest, ChoosesTheRequest) {
  const ArgsCase& c = GetParam();
  TestServer server(ReplyJson("{}"));
  std::vector<std::string> args = {"-endpoint", server.url()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ProgramResult result =
      RunClient({.args = args, .env = {"VARNOCK_SERVICE_KEY=k"}});
  EXPECT_EQ(result.exit_status, 0) << testing::PrintToString(result);
  std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].RequestLine(), c.request_line);
  EXPECT_EQ(requests[0].body, c.body);
  EXPECT_EQ(requests[0].HeaderCount("X-Varnock-Service-Key"),
            c.body.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, DomainArgsTest,
    testing::Values(ArgsCase{"AliasGiven",
                             {"-alias", "x", "-domain", "d"},
                             "POST /v1/domain HTTP/1.1",
                             Body("d", "x")},
                    ArgsCase{"AliasAfterDomain",
                             {"-domain", "d", "-alias", "x"},
                             "POST /v1/domain HTTP/1.1",
                             Body("d", "x")},
                    ArgsCase{"EmptyAliasSentEmpty",
                             {"-alias", "", "-domain", "d"},
                             "POST /v1/domain HTTP/1.1",
                             Body("d", "")},
                    ArgsCase{"DomainNotTrimmedOrFolded",
                             {"-domain", " Ex.COM. "},
                             "POST /v1/domain HTTP/1.1",
                             Body(" Ex.COM. ", "j1.local-check")},
                    ArgsCase{"EmptyDomainMeansHealth",
                             {"-domain", ""},
                             "GET /health HTTP/1.1",
                             ""},
                    ArgsCase{"AliasAloneMeansHealth",
                             {"-alias", "x"},
                             "GET /health HTTP/1.1",
                             ""}),
    [](const testing::TestParamInfo<ArgsCase>& info) {
      return info.param.name;
    });

struct EscapeCase {
  std::string name;
  std::string text;     // raw UTF-8 (or not) as given
  std::string escaped;  // as it must appear inside a JSON string
  bool valid_utf8 = true;
};

// One escaping rule for the request body and for the printed answer.
const std::vector<EscapeCase> kEscapes = {
    {"Markup", "<a>&b", "\\u003ca\\u003e\\u0026b"},
    {"QuoteAndBackslash", "\"\\", "\\\"\\\\"},
    {"ShortControls", "\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
    {"OtherControls", std::string("\x01\x1f\x7f", 3), "\\u0001\\u001f\x7f"},
    {"LineAndParagraphSeparators", "\u2028\u2029", "\\u2028\\u2029"},
    {"OtherUnicodeAsIs", "\u00e9\u4e2d\U0001F600", "\u00e9\u4e2d\U0001F600"},
    {"InvalidUtf8Replaced",
     "a\xff"
     "b\xc3",
     "a\uFFFD"
     "b\uFFFD",
     false},
    {"Mixed", "<>&\"\t\u2028", "\\u003c\\u003e\\u0026\\\"\\t\\u2028"},
};

// U+FFFD may go out as its UTF-8 bytes or as the escape \ufffd; a JSON reader
// sees the same text.
std::string Unescaped(std::string text) {
  for (std::size_t at; (at = text.find("\\ufffd")) != std::string::npos;) {
    text.replace(at, 6, "\uFFFD");
  }
  return text;
}

class EscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, DomainTravelsEscaped) {
  const EscapeCase& c = GetParam();
  TestServer server(ReplyJson("{}"));
  ProgramResult result =
      RunClient({.args = {"-endpoint", server.url(), "-domain", c.text}});
  EXPECT_EQ(result.exit_status, 0) << testing::PrintToString(result);
  std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Unescaped(requests[0].body), Body(c.escaped, "j1.local-check"));
}

TEST_P(EscapeTest, AliasTravelsEscaped) {
  const EscapeCase& c = GetParam();
  TestServer server(ReplyJson("{}"));
  ProgramResult result = RunClient(
      {.args = {"-endpoint", server.url(), "-alias", c.text, "-domain", "d"}});
  EXPECT_EQ(result.exit_status, 0) << testing::PrintToString(result);
  std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Unescaped(requests[0].body), Body("d", c.escaped));
}

// The service sends the text JSON-escaped in its own way (every character
// below U+0080 that needs it as \u00XX); the program prints it by its rule.
std::string ServiceEscaped(std::string_view text) {
  std::string out;
  for (unsigned char ch : text) {
    if (ch < 0x20 || ch == '"' || ch == '\\' || ch == '<') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", ch);
      out += buf;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

class AnswerEscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(AnswerEscapeTest, PrintedEscaped) {
  const EscapeCase& c = GetParam();
  TestServer server(ReplyJson(R"({"decision":")" + ServiceEscaped(c.text) +
                              R"(","category":"c","policy_version":1})"));
  ProgramResult result =
      RunClient({.args = {"-endpoint", server.url(), "-domain", "d"}});
  EXPECT_TRUE(Succeeded(result, "{\n  \"decision\": \"" + c.escaped +
                                    "\",\n  \"category\": \"c\",\n"
                                    "  \"policy_version\": 1\n}\n"));
}

std::string EscapeCaseName(const testing::TestParamInfo<EscapeCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Texts, EscapeTest, testing::ValuesIn(kEscapes),
                         EscapeCaseName);

// A reply is JSON, so it cannot carry invalid UTF-8 to be printed.
std::vector<EscapeCase> ValidUtf8Escapes() {
  std::vector<EscapeCase> out;
  for (const EscapeCase& c : kEscapes) {
    if (c.valid_utf8) out.push_back(c);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Texts, AnswerEscapeTest,
                         testing::ValuesIn(ValidUtf8Escapes()), EscapeCaseName);

class DomainReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(DomainReplyTest, DecodesAndPrintsOrFails) {
  const ReplyCase& c = GetParam();
  TestServer server(ReplyJson(c.body));
  EXPECT_TRUE(MadeOf(
      RunClient({.args = {"-endpoint", server.url(), "-domain", "d"}}), c));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DomainReplyTest,
    testing::Values(
        ReplyCase{"EmptyObjectPrintsZeros", "{}",
                  "{\n  \"decision\": \"\",\n  \"category\": \"\",\n"
                  "  \"policy_version\": 0\n}\n"},
        ReplyCase{"KeysMatchIgnoringCaseOthersIgnored",
                  R"({"ok":true,"DECISION":"deny","Category":"x",)"
                  R"("policy_version":2})",
                  "{\n  \"decision\": \"deny\",\n  \"category\": \"x\",\n"
                  "  \"policy_version\": 2\n}\n"},
        ReplyCase{"DecisionAsNumberFails", R"({"decision":1})", "",
                  R"(cannot decode number into "decision" of type )"
                  "string"},
        ReplyCase{"PolicyVersionAsStringFails", R"({"policy_version":"3"})", "",
                  R"(cannot decode string into "policy_version" of )"
                  "type uint64"},
        ReplyCase{"NegativePolicyVersionFails",
                  R"({"decision":"allow","policy_version":-3})", "",
                  R"(cannot decode number -3 into "policy_version" of )"
                  "type uint64 (out of range)"}),
    [](const testing::TestParamInfo<ReplyCase>& info) {
      return info.param.name;
    });

TEST(DomainTest, ServiceKeyPassesUnchangedIncludingUnusualCharacters) {
  TestServer server(ReplyJson(kResult));
  const std::string key = "Ab/+=:;,\"'\\ \u00e9";
  ProgramResult result =
      RunClient({.args = {"-endpoint", server.url(), "-domain", "d"},
                 .env = {"VARNOCK_SERVICE_KEY=" + key}});
  EXPECT_TRUE(Succeeded(result, kResultPrinted));
  std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].HeaderValue("X-Varnock-Service-Key"), key);
}

}  // namespace
}  // namespace varnock::e2e
