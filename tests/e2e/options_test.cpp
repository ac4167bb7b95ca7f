// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The command line as the user meets it: option errors and help end the
// program before any request, accepted spellings lead to the right request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/test_server.h"

namespace varnock::e2e {
namespace {

constexpr char kUrl[] = "{URL}";  // stands for the test server's URL

std::vector<std::string> WithUrl(std::vector<std::string> args,
                                 const std::string& url) {
  for (std::string& arg : args) {
    if (auto at = arg.find(kUrl); at != std::string::npos) {
      arg.replace(at, sizeof kUrl - 1, url);
    }
  }
  return args;
}

struct ErrorCase {
  std::string name;
  std::vector<std::string> args;
  std::string message;  // the line before the usage text; empty for help
  int status;
};

class OptionErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(OptionErrorTest, WritesMessageAndUsageAndSendsNothing) {
  const ErrorCase& c = GetParam();
  TestServer server(ReplyJson("{}"));
  ProgramResult result = RunClient({.args = WithUrl(c.args, server.url()),
                                    .env = {"VARNOCK_SERVICE_KEY=k"}});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_status, c.status);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, c.message + Usage(ClientPath()));
  EXPECT_EQ(server.connection_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, OptionErrorTest,
    testing::Values(ErrorCase{"Undefined",
                              {"-endpoint", kUrl, "-bogus"},
                              "flag provided but not defined: -bogus\n",
                              2},
                    ErrorCase{"UndefinedFirst",
                              {"-bogus", "-endpoint", kUrl},
                              "flag provided but not defined: -bogus\n",
                              2},
                    ErrorCase{"UndefinedWithTwoDashesAndValue",
                              {"-endpoint", kUrl, "--bogus=1"},
                              "flag provided but not defined: -bogus\n",
                              2},
                    ErrorCase{"UndefinedCaseDiffers",
                              {"-endpoint", kUrl, "-Domain", "d"},
                              "flag provided but not defined: -Domain\n",
                              2},
                    ErrorCase{"MissingValue",
                              {"-endpoint", kUrl, "-domain"},
                              "flag needs an argument: -domain\n",
                              2},
                    ErrorCase{"MissingValueTwoDashes",
                              {"-endpoint", kUrl, "--alias"},
                              "flag needs an argument: -alias\n",
                              2},
                    ErrorCase{"ThreeDashes",
                              {"-endpoint", kUrl, "---domain", "d"},
                              "bad flag syntax: ---domain\n",
                              2},
                    ErrorCase{"OneDashEquals",
                              {"-endpoint", kUrl, "-=x"},
                              "bad flag syntax: -=x\n",
                              2},
                    ErrorCase{"TwoDashesEquals",
                              {"-endpoint", kUrl, "--=x"},
                              "bad flag syntax: --=x\n",
                              2},
                    ErrorCase{"ShortHelp", {"-h"}, "", 0},
                    ErrorCase{"LongHelp", {"-help"}, "", 0},
                    ErrorCase{"ShortHelpTwoDashes", {"--h"}, "", 0},
                    ErrorCase{"LongHelpTwoDashes", {"--help"}, "", 0},
                    ErrorCase{
                        "HelpAfterAnOption", {"-endpoint", kUrl, "-h"}, "", 0}),
    [](const testing::TestParamInfo<ErrorCase>& info) {
      return info.param.name;
    });

TEST(OptionsTest, UsageNamesTheProgramAsInvoked) {
  for (const std::string argv0 : {"vc", "./bin/varnock-client", ""}) {
    SCOPED_TRACE("argv0 \"" + argv0 + "\"");
    ProgramResult result = RunClient({.args = {"-bogus"}, .argv0 = argv0});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err,
              "flag provided but not defined: -bogus\n" + Usage(argv0));
  }
}

struct AcceptedCase {
  std::string name;
  std::vector<std::string> args;
  std::string request_line;
  std::string body;
};

class AcceptedOptionsTest : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedOptionsTest, LeadToTheRequest) {
  const AcceptedCase& c = GetParam();
  TestServer server(ReplyJson("{}"));
  ProgramResult result = RunClient({.args = WithUrl(c.args, server.url())});
  EXPECT_EQ(result.exit_status, 0) << testing::PrintToString(result);
  EXPECT_EQ(result.err, "");
  std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].RequestLine(), c.request_line);
  EXPECT_EQ(requests[0].body, c.body);
}

std::string DomainBody(std::string_view domain) {
  return R"({"domain":")" + std::string(domain) +
         R"(","journey_alias":"j1.local-check"})";
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, AcceptedOptionsTest,
    testing::Values(
        AcceptedCase{"Equals", {"-endpoint={URL}"}, "GET /health HTTP/1.1", ""},
        AcceptedCase{
            "TwoDashes", {"--endpoint", kUrl}, "GET /health HTTP/1.1", ""},
        AcceptedCase{"TwoDashesEquals",
                     {"--endpoint={URL}", "--domain=a.b"},
                     "POST /v1/domain HTTP/1.1",
                     DomainBody("a.b")},
        AcceptedCase{"ValueWithEquals",
                     {"-endpoint", kUrl, "-domain=a=b"},
                     "POST /v1/domain HTTP/1.1",
                     DomainBody("a=b")},
        AcceptedCase{"ValueStartingWithDash",
                     {"-endpoint", kUrl, "-domain", "-bogus"},
                     "POST /v1/domain HTTP/1.1",
                     DomainBody("-bogus")},
        AcceptedCase{"LastValueWins",
                     {"-endpoint", "http://unused.invalid", "-endpoint", kUrl},
                     "GET /health HTTP/1.1",
                     ""},
        AcceptedCase{"StopsAtFirstNonOption",
                     {"-endpoint", kUrl, "stray", "-bogus"},
                     "GET /health HTTP/1.1",
                     ""},
        AcceptedCase{
            "LaterOptionsIgnored",
            {"-endpoint", kUrl, "-domain", "x", "stray", "-domain", "y"},
            "POST /v1/domain HTTP/1.1",
            DomainBody("x")},
        AcceptedCase{"StopsAfterDoubleDash",
                     {"-endpoint", kUrl, "--", "-bogus"},
                     "GET /health HTTP/1.1",
                     ""},
        AcceptedCase{"StopsAtLoneDash",
                     {"-endpoint", kUrl, "-", "-domain", "x"},
                     "GET /health HTTP/1.1",
                     ""}),
    [](const testing::TestParamInfo<AcceptedCase>& info) {
      return info.param.name;
    });

}  // namespace
}  // namespace varnock::e2e
