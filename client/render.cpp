// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "varnock/render.h"

#include <type_traits>

#include "client/json_escape.h"
#include "client/record_fields.h"

namespace varnock {
namespace {

// Appends one field value; the field types are those of FieldVariant.
template <class T>
void AppendValue(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    AppendJsonString(out, value);
  } else {
    static_assert(std::is_integral_v<T>, "a field type without a rendering");
    out += std::to_string(value);
  }
}

template <class R>
std::string Render(const R& record) {
  std::string out = "{\n";
  const auto& fields = RecordTraits<R>::kFields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out += "  ";
    AppendJsonString(out, fields[i].key);
    out += ": ";
    std::visit([&](auto member) { AppendValue(out, record.*member); },
               fields[i].member);
    out += i + 1 < fields.size() ? ",\n" : "\n";
  }
  out += '}';
  return out;
}

}  // namespace

std::string RenderIndented(const Status& record) { return Render(record); }
std::string RenderIndented(const DomainResult& record) {
  return Render(record);
}

}  // namespace varnock
