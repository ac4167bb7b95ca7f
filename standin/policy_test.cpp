// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "standin/policy.h"

#include <gtest/gtest.h>

#include <string_view>

namespace varnock::standin {
namespace {

struct Case {
  std::string_view domain;
  std::string_view decision;
  std::string_view category;
};

TEST(PolicyTest, Decides) {
  const Case cases[] = {
      // Listed domains themselves.
      {"example.com", "allow", "reference"},
      {"example.org", "allow", "reference"},
      {"ads.example.net", "deny", "advertising"},
      {"malware.test", "deny", "malware"},
      // Subdomains, at any depth, inherit their nearest listed parent.
      {"a.malware.test", "deny", "malware"},
      {"x.y.z.malware.test", "deny", "malware"},
      {"www.example.com", "allow", "reference"},
      {"cdn.ads.example.net", "deny", "advertising"},
      // A listed subdomain overrides its parent, and passes its own rule on.
      {"tracker.example.com", "deny", "tracking"},
      {"pixel.tracker.example.com", "deny", "tracking"},
      // Letter case and one trailing dot do not matter.
      {"MALWARE.Test", "deny", "malware"},
      {"A.Malware.TEST.", "deny", "malware"},
      {"example.com.", "allow", "reference"},
      {"Tracker.Example.Com.", "deny", "tracking"},
      // Only whole labels match: look-alikes and parents of a rule do not.
      {"notmalware.test", "allow", "uncategorized"},
      {"malware.test.evil", "allow", "uncategorized"},
      {"malware.testing", "allow", "uncategorized"},
      {"xads.example.net", "allow", "uncategorized"},
      {"example.net", "allow", "uncategorized"},
      {"test", "allow", "uncategorized"},
      // Exactly one trailing dot is ignored.
      {"malware.test..", "allow", "uncategorized"},
      {"unknown.invalid", "allow", "uncategorized"},
  };
  for (const Case& c : cases) {
    const Verdict verdict = Decide(c.domain);
    EXPECT_EQ(verdict.decision, c.decision) << c.domain;
    EXPECT_EQ(verdict.category, c.category) << c.domain;
  }
}

}  // namespace
}  // namespace varnock::standin
