// The service's reply records and their field tables. A table is the one
// place that names each field's JSON key and its order: the reply decoder
// matches keys through it and the renderer prints in its order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace varnock {

struct Status {
  bool OK = false;
  std::string Component;
  std::uint64_t PolicyVersion = 0;
  std::int64_t UptimeSeconds = 0;
};

struct DomainResult {
  std::string Decision;
  std::string Category;
  std::uint64_t PolicyVersion = 0;
};

template <class R>
struct Field {
  std::string_view key;
  std::variant<bool R::*, std::string R::*, std::uint64_t R::*,
               std::int64_t R::*>
      member;
};

template <class R>
struct RecordTraits;

template <>
struct RecordTraits<Status> {
  static constexpr std::string_view kName = "Status";
  static constexpr std::array<Field<Status>, 4> kFields{{
      {"ok", &Status::OK},
      {"component", &Status::Component},
      {"policy_version", &Status::PolicyVersion},
      {"uptime_seconds", &Status::UptimeSeconds},
  }};
};

template <>
struct RecordTraits<DomainResult> {
  static constexpr std::string_view kName = "DomainResult";
  static constexpr std::array<Field<DomainResult>, 3> kFields{{
      {"decision", &DomainResult::Decision},
      {"category", &DomainResult::Category},
      {"policy_version", &DomainResult::PolicyVersion},
  }};
};

}  // namespace varnock
