// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The service's reply records. Every field starts at zero (false, empty,
// 0); a member the service does not send, or sends as null, stays so.
#pragma once

#include <cstdint>
#include <string>

namespace varnock {

// The answer to a health check. JSON keys: "ok", "component",
// "policy_version", "uptime_seconds", printed in that order.
struct Status {
  bool OK = false;
  std::string Component;
  std::uint64_t PolicyVersion = 0;
  std::int64_t UptimeSeconds = 0;
};

// The policy's decision on one domain. JSON keys: "decision", "category",
// "policy_version", printed in that order.
struct DomainResult {
  std::string Decision;
  std::string Category;
  std::uint64_t PolicyVersion = 0;
};

}  // namespace varnock
