// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The stand-in's built-in domain policy: a short fixed table of domains, each
// with a decision and a category, that also covers the domains' subdomains.
#pragma once

#include <cstdint>
#include <string_view>

namespace varnock::standin {

// Reported with every decision and by the health check.
inline constexpr std::uint64_t kPolicyVersion = 42;

struct Verdict {
  std::string_view decision;  // "allow" or "deny"
  std::string_view category;
};

// Decides for `domain`. Letter case and one trailing dot are ignored; a
// domain without a rule of its own takes the rule of its nearest listed
// parent, and one with none at all is allowed as "uncategorized".
Verdict Decide(std::string_view domain);

}  // namespace varnock::standin
