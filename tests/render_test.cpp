// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "varnock/render.h"

#include <gtest/gtest.h>

#include <limits>

namespace varnock {
namespace {

TEST(RenderTest, ZeroStatusShowsEveryFieldInOrder) {
  EXPECT_EQ(RenderIndented(Status{}),
            "{\n"
            "  \"ok\": false,\n"
            "  \"component\": \"\",\n"
            "  \"policy_version\": 0,\n"
            "  \"uptime_seconds\": 0\n"
            "}");
}

TEST(RenderTest, ExtremeIntegersAndEscapedText) {
  Status status{true, "a<b>\"\n\xe2\x80\xa8",
                std::numeric_limits<std::uint64_t>::max(),
                std::numeric_limits<std::int64_t>::min()};
  EXPECT_EQ(RenderIndented(status),
            "{\n"
            "  \"ok\": true,\n"
            "  \"component\": \"a\\u003cb\\u003e\\\"\\n\\u2028\",\n"
            "  \"policy_version\": 18446744073709551615,\n"
            "  \"uptime_seconds\": -9223372036854775808\n"
            "}");
}

TEST(RenderTest, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(RenderIndented(DomainResult{"a\xff", "b", 1}),
            "{\n"
            "  \"decision\": \"a\xef\xbf\xbd\",\n"
            "  \"category\": \"b\",\n"
            "  \"policy_version\": 1\n"
            "}");
}

TEST(RenderTest, DomainResultFieldOrder) {
  EXPECT_EQ(RenderIndented(DomainResult{"deny", "malware", 7}),
            "{\n"
            "  \"decision\": \"deny\",\n"
            "  \"category\": \"malware\",\n"
            "  \"policy_version\": 7\n"
            "}");
}

}  // namespace
}  // namespace varnock
