// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// How the endpoint and the operation's path make the request target: one
// trailing slash dropped, nothing else joined or normalised.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/test_server.h"

namespace varnock::e2e {
namespace {

struct BaseUrlCase {
  std::string name;
  std::string suffix;  // appended to "http://127.0.0.1:<port>"
  std::string health_target;
  std::string domain_target;
};

class BaseUrlTest : public testing::TestWithParam<BaseUrlCase> {};

TEST_P(BaseUrlTest, HealthTarget) {
  const BaseUrlCase& c = GetParam();
  TestServer server(ReplyJson("{}"));
  ProgramResult result =
      RunClient({.args = {"-endpoint", server.url() + c.suffix}});
  EXPECT_EQ(result.exit_status, 0) << testing::PrintToString(result);
  std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, c.health_target);
}

TEST_P(BaseUrlTest, DomainTarget) {
  const BaseUrlCase& c = GetParam();
  TestServer server(ReplyJson("{}"));
  ProgramResult result = RunClient(
      {.args = {"-endpoint", server.url() + c.suffix, "-domain", "d"}});
  EXPECT_EQ(result.exit_status, 0) << testing::PrintToString(result);
  std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, c.domain_target);
}

INSTANTIATE_TEST_SUITE_P(
    Joins, BaseUrlTest,
    testing::Values(BaseUrlCase{"Bare", "", "/health", "/v1/domain"},
                    BaseUrlCase{"OneSlash", "/", "/health", "/v1/domain"},
                    BaseUrlCase{"TwoSlashes", "//", "//health", "//v1/domain"},
                    BaseUrlCase{"PathWithSlash", "/base/", "/base/health",
                                "/base/v1/domain"},
                    BaseUrlCase{"PathWithoutSlash", "/base", "/base/health",
                                "/base/v1/domain"},
                    BaseUrlCase{"DotSegmentsKept", "/a/../", "/a/../health",
                                "/a/../v1/domain"},
                    BaseUrlCase{"SingleDotKept", "/./x/", "/./x/health",
                                "/./x/v1/domain"},
                    BaseUrlCase{"EncodedSlashKept", "/p%2Fq/", "/p%2Fq/health",
                                "/p%2Fq/v1/domain"},
                    BaseUrlCase{"PathAppendedAfterQuery", "/?q=1",
                                "/?q=1/health", "/?q=1/v1/domain"},
                    BaseUrlCase{"PathAppendedToFragment", "/#f", "/", "/"}),
    [](const testing::TestParamInfo<BaseUrlCase>& info) {
      return info.param.name;
    });

}  // namespace
}  // namespace varnock::e2e
