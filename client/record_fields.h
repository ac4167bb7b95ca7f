// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The field tables of the reply records. A table is the one place that
// names each field's JSON key and its order: the reply decoder matches keys
// through it and the renderer prints in its order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "varnock/records.h"

namespace varnock {

// The types a record field may have, listed once. `Wrap<T>` turns each into
// what a user of the list holds: a member pointer here, a plain pointer in
// the decoder.
template <template <class> class Wrap>
using FieldVariant = std::variant<Wrap<bool>, Wrap<std::string>,
                                  Wrap<std::uint64_t>, Wrap<std::int64_t>>;

// The name of each field type, as error texts give it; a type added to the
// list above without a name here does not compile.
template <class T>
constexpr std::string_view FieldTypeName();
template <>
constexpr std::string_view FieldTypeName<bool>() {
  return "bool";
}
template <>
constexpr std::string_view FieldTypeName<std::string>() {
  return "string";
}
template <>
constexpr std::string_view FieldTypeName<std::uint64_t>() {
  return "uint64";
}
template <>
constexpr std::string_view FieldTypeName<std::int64_t>() {
  return "int64";
}

template <class R>
struct MemberOf {
  template <class T>
  using Pointer = T R::*;
};

// A pointer to one field of record R, whichever its type.
template <class R>
using FieldMember = FieldVariant<MemberOf<R>::template Pointer>;

template <class R>
struct Field {
  std::string_view key;
  FieldMember<R> member;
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
