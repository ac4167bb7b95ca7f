// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "standin/options.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace varnock::standin {
namespace {

ParsedOptions Parse(std::vector<std::string_view> args,
                    std::string_view env_key = "") {
  return ParseOptions(args, env_key);
}

TEST(OptionsTest, Defaults) {
  const ParsedOptions parsed = Parse({});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.host, "127.0.0.1");
  EXPECT_EQ(parsed.options.port, 8053);
  EXPECT_EQ(parsed.options.service_key, "");
  EXPECT_FALSE(parsed.options.help);
}

TEST(OptionsTest, ListenForms) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view host;
    int port;
  };
  const Case cases[] = {
      {{"--listen", "0.0.0.0:9000"}, "0.0.0.0", 9000},
      {{"--listen=localhost:0"}, "localhost", 0},
      {{"--listen", "[::1]:65535"}, "::1", 65535},
      {{"--listen", "a:1", "--listen", "b:2"}, "b", 2},
  };
  for (const Case& c : cases) {
    const ParsedOptions parsed = Parse(c.args);
    ASSERT_EQ(parsed.error, "") << c.args.back();
    EXPECT_EQ(parsed.options.host, c.host) << c.args.back();
    EXPECT_EQ(parsed.options.port, c.port) << c.args.back();
  }
}

TEST(OptionsTest, RejectsBadListenAddresses) {
  for (std::string_view bad :
       {"8053", ":8053", "host:", "host:65536", "host:-1", "host:80x",
        "::1:8053", "[]:8053", "host: 80"}) {
    const ParsedOptions parsed = Parse({"--listen", bad});
    EXPECT_NE(parsed.error.find("--listen"), std::string::npos) << bad;
  }
}

TEST(OptionsTest, KeyComesFromOptionBeforeEnvironment) {
  EXPECT_EQ(Parse({}, "from-env").options.service_key, "from-env");
  EXPECT_EQ(Parse({"--key", "from-flag"}, "from-env").options.service_key,
            "from-flag");
  EXPECT_EQ(Parse({"--key=k=v"}, "").options.service_key, "k=v");
  // An explicit empty key turns the check off even when the variable is set.
  EXPECT_EQ(Parse({"--key="}, "from-env").options.service_key, "");
  // The value after an option is taken as it stands, dashes and all.
  EXPECT_EQ(Parse({"--key", "--listen"}).options.service_key, "--listen");
}

TEST(OptionsTest, CommandLineErrors) {
  EXPECT_EQ(Parse({"--port", "1"}).error, "unknown argument: --port");
  EXPECT_EQ(Parse({"extra"}).error, "unknown argument: extra");
  EXPECT_EQ(Parse({"--key"}).error, "option --key needs a value");
  EXPECT_EQ(Parse({"--listen"}).error, "option --listen needs a value");
}

TEST(OptionsTest, Help) {
  EXPECT_TRUE(Parse({"--help"}).options.help);
  EXPECT_TRUE(Parse({"--listen", "h:1", "-h"}).options.help);
}

TEST(OptionsTest, FormatAddress) {
  EXPECT_EQ(FormatAddress("127.0.0.1", 8053), "127.0.0.1:8053");
  EXPECT_EQ(FormatAddress("::1", 41000), "[::1]:41000");
}

}  // namespace
}  // namespace varnock::standin
