// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The parser, run on the program's own option table (registered out of name
// order); the expected values and texts below are written out independently.
#include "cmd/varnock-client/flags.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/varnock-client/program_flags.h"

namespace varnock {
namespace {

using Outcome = FlagParse::Outcome;

constexpr std::string_view kDefaultEndpoint = "http://127.0.0.1:8053";
constexpr std::string_view kDefaultAlias = "j1.local-check";

FlagParse Parse(const std::vector<std::string_view>& args) {
  return ParseFlags(kProgramFlags, args);
}

std::string Describe(const std::vector<std::string_view>& args) {
  std::string out = "args:";
  for (std::string_view arg : args) out.append(" [").append(arg).append("]");
  return out;
}

struct OkCase {
  std::vector<std::string_view> args;
  std::string_view endpoint;
  std::string_view domain;
  std::string_view alias;
};

TEST(FlagsParse, AcceptedFormsAndStopRules) {
  const OkCase cases[] = {
      {{}, kDefaultEndpoint, "", kDefaultAlias},
      // Value forms, one or two dashes.
      {{"-endpoint", "http://x"}, "http://x", "", kDefaultAlias},
      {{"-endpoint=http://x"}, "http://x", "", kDefaultAlias},
      {{"--endpoint=http://x"}, "http://x", "", kDefaultAlias},
      {{"--endpoint", "http://x"}, "http://x", "", kDefaultAlias},
      {{"-endpoint="}, "", "", kDefaultAlias},
      {{"-alias=a=b"}, kDefaultEndpoint, "", "a=b"},
      {{"-domain", ""}, kDefaultEndpoint, "", kDefaultAlias},
      {{"-domain", "with space"},
       kDefaultEndpoint,
       "with space",
       kDefaultAlias},
      {{"-endpoint", "e", "-domain", "d", "-alias", "a"}, "e", "d", "a"},
      // The next argument is the value even when it looks like an option.
      {{"-domain", "-alias"}, kDefaultEndpoint, "-alias", kDefaultAlias},
      {{"-domain", "--"}, kDefaultEndpoint, "--", kDefaultAlias},
      {{"-domain", "-"}, kDefaultEndpoint, "-", kDefaultAlias},
      {{"-domain", "-h"}, kDefaultEndpoint, "-h", kDefaultAlias},
      {{"-domain", "-nope"}, kDefaultEndpoint, "-nope", kDefaultAlias},
      {{"-domain", "---x"}, kDefaultEndpoint, "---x", kDefaultAlias},
      {{"-domain", "-domain", "-alias", "x"}, kDefaultEndpoint, "-domain", "x"},
      // The last of repeated options wins.
      {{"-alias", "a", "-alias", "b"}, kDefaultEndpoint, "", "b"},
      {{"-alias=a", "--alias", "b", "-alias="}, kDefaultEndpoint, "", ""},
      // Parsing stops at an operand, at "-" and after "--"; the rest is
      // ignored, errors and help requests included.
      {{"example.com", "-domain", "x"}, kDefaultEndpoint, "", kDefaultAlias},
      {{"-domain", "d", "host", "-alias", "x"},
       kDefaultEndpoint,
       "d",
       kDefaultAlias},
      {{"-domain", "d", "host", "-nope"}, kDefaultEndpoint, "d", kDefaultAlias},
      {{"", "-domain", "x"}, kDefaultEndpoint, "", kDefaultAlias},
      {{"-", "-domain", "x"}, kDefaultEndpoint, "", kDefaultAlias},
      {{"--", "-domain", "x"}, kDefaultEndpoint, "", kDefaultAlias},
      {{"-domain", "d", "--", "-alias", "x"},
       kDefaultEndpoint,
       "d",
       kDefaultAlias},
      {{"--", "-nope"}, kDefaultEndpoint, "", kDefaultAlias},
      {{"--", "-h"}, kDefaultEndpoint, "", kDefaultAlias},
      {{"--", "---x"}, kDefaultEndpoint, "", kDefaultAlias},
      {{"-", "-endpoint"}, kDefaultEndpoint, "", kDefaultAlias},
      {{"host", "-help"}, kDefaultEndpoint, "", kDefaultAlias},
  };
  for (const OkCase& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    const FlagParse got = Parse(c.args);
    ASSERT_EQ(got.outcome, Outcome::kOk) << got.message;
    const std::map<std::string, std::string, std::less<>> want = {
        {"alias", std::string(c.alias)},
        {"domain", std::string(c.domain)},
        {"endpoint", std::string(c.endpoint)},
    };
    EXPECT_EQ(got.values, want);
    EXPECT_EQ(got.message, "");
  }
}

struct ErrorCase {
  std::vector<std::string_view> args;
  Outcome outcome;
  std::string_view message;  // empty for kHelp
};

TEST(FlagsParse, ErrorsAndHelp) {
  const ErrorCase cases[] = {
      // Undefined options are named without "=value" and with one dash.
      {{"-nope"}, Outcome::kError, "flag provided but not defined: -nope"},
      {{"--nope"}, Outcome::kError, "flag provided but not defined: -nope"},
      {{"-nope=1"}, Outcome::kError, "flag provided but not defined: -nope"},
      {{"--nope=1=2"}, Outcome::kError, "flag provided but not defined: -nope"},
      {{"-nope", "value"},
       Outcome::kError,
       "flag provided but not defined: -nope"},
      {{"-Endpoint", "x"},
       Outcome::kError,
       "flag provided but not defined: -Endpoint"},
      {{"-H"}, Outcome::kError, "flag provided but not defined: -H"},
      {{"-domain", "d", "-nope"},
       Outcome::kError,
       "flag provided but not defined: -nope"},
      {{"-nope", "-h"},
       Outcome::kError,
       "flag provided but not defined: -nope"},
      // A missing value is reported only for a defined option.
      {{"-endpoint"}, Outcome::kError, "flag needs an argument: -endpoint"},
      {{"--alias"}, Outcome::kError, "flag needs an argument: -alias"},
      {{"-domain", "d", "-alias"},
       Outcome::kError,
       "flag needs an argument: -alias"},
      {{"-endpoint=x", "--domain"},
       Outcome::kError,
       "flag needs an argument: -domain"},
      // Malformed arguments are quoted whole.
      {{"---x"}, Outcome::kError, "bad flag syntax: ---x"},
      {{"---"}, Outcome::kError, "bad flag syntax: ---"},
      {{"---endpoint=x"}, Outcome::kError, "bad flag syntax: ---endpoint=x"},
      {{"-=x"}, Outcome::kError, "bad flag syntax: -=x"},
      {{"--=x"}, Outcome::kError, "bad flag syntax: --=x"},
      {{"-="}, Outcome::kError, "bad flag syntax: -="},
      {{"--="}, Outcome::kError, "bad flag syntax: --="},
      {{"-domain", "d", "---x", "-alias", "a"},
       Outcome::kError,
       "bad flag syntax: ---x"},
      // Help, with one or two dashes and even with a value.
      {{"-h"}, Outcome::kHelp, ""},
      {{"--h"}, Outcome::kHelp, ""},
      {{"-help"}, Outcome::kHelp, ""},
      {{"--help"}, Outcome::kHelp, ""},
      {{"-h=x"}, Outcome::kHelp, ""},
      {{"--help="}, Outcome::kHelp, ""},
      {{"-help", "x"}, Outcome::kHelp, ""},
      {{"-h", "-nope"}, Outcome::kHelp, ""},
      {{"-domain", "d", "-h"}, Outcome::kHelp, ""},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    const FlagParse got = Parse(c.args);
    EXPECT_EQ(got.outcome, c.outcome);
    EXPECT_EQ(got.message, c.message);
  }
}

TEST(FlagsParse, DefinedHelpNameIsAnOrdinaryOption) {
  constexpr std::array<FlagDef, 1> defs = {{{"h", "", "host"}}};
  const std::vector<std::string_view> args = {"-h", "x"};
  const FlagParse got = ParseFlags(defs, args);
  ASSERT_EQ(got.outcome, Outcome::kOk) << got.message;
  EXPECT_EQ(got.values.at("h"), "x");
  EXPECT_EQ(got.values.size(), 1u);

  const std::vector<std::string_view> help = {"-help"};
  EXPECT_EQ(ParseFlags(defs, help).outcome, Outcome::kHelp);
}

TEST(FlagsUsage, ProgramOptionsExactText) {
  EXPECT_EQ(
      Usage("varnock-client", kProgramFlags),
      "Usage of varnock-client:\n"
      "  -alias string\n"
      "    \trotating journey alias (default \"j1.local-check\")\n"
      "  -domain string\n"
      "    \toptional domain policy check\n"
      "  -endpoint string\n"
      "    \tVarnock control endpoint (default \"http://127.0.0.1:8053\")\n");
}

TEST(FlagsUsage, NamesInByteOrder) {
  // Upper case before lower case, a prefix before its extensions, and
  // bytes above 0x7f last.
  constexpr std::array<FlagDef, 5> defs = {{
      {"b", "", "B"},
      {"\xc3\xa9t\xc3\xa9", "", "E"},
      {"ab", "", "AB"},
      {"a", "", "A"},
      {"Z", "", "Z"},
  }};
  EXPECT_EQ(Usage("/usr/bin/prog", defs),
            "Usage of /usr/bin/prog:\n"
            "  -Z string\n    \tZ\n"
            "  -a string\n    \tA\n"
            "  -ab string\n    \tAB\n"
            "  -b string\n    \tB\n"
            "  -\xc3\xa9t\xc3\xa9 string\n    \tE\n");
}

TEST(FlagsUsage, NoOptions) {
  EXPECT_EQ(Usage("p", std::span<const FlagDef>()), "Usage of p:\n");
}

}  // namespace
}  // namespace varnock
