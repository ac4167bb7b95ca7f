// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "standin/policy.h"

#include <algorithm>
#include <array>
#include <string>

namespace varnock::standin {
namespace {

struct Rule {
  std::string_view domain;  // lower case, no trailing dot
  Verdict verdict;
};

// tracker.example.com shows a subdomain overriding its parent's rule.
constexpr std::array kRules = {
    Rule{"example.com", {"allow", "reference"}},
    Rule{"example.org", {"allow", "reference"}},
    Rule{"tracker.example.com", {"deny", "tracking"}},
    Rule{"ads.example.net", {"deny", "advertising"}},
    Rule{"malware.test", {"deny", "malware"}},
};

constexpr Verdict kUnlisted{"allow", "uncategorized"};

const Rule* FindRule(std::string_view name) {
  const auto it =
      std::find_if(kRules.begin(), kRules.end(),
                   [name](const Rule& r) { return r.domain == name; });
  return it == kRules.end() ? nullptr : &*it;
}

std::string Normalize(std::string_view domain) {
  if (domain.ends_with('.')) domain.remove_suffix(1);
  std::string name(domain);
  // ASCII folding only: bytes of other scripts are left as they are.
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

}  // namespace

Verdict Decide(std::string_view domain) {
  const std::string name = Normalize(domain);
  // Try the name itself, then each parent, dropping one label at a time, so
  // that a rule only ever matches at a label boundary.
  std::string_view candidate = name;
  while (!candidate.empty()) {
    if (const Rule* rule = FindRule(candidate)) return rule->verdict;
    const auto dot = candidate.find('.');
    if (dot == std::string_view::npos) break;
    candidate.remove_prefix(dot + 1);
  }
  return kUnlisted;
}

}  // namespace varnock::standin
