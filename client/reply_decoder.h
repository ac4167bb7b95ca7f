// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Decodes one JSON value, fed in pieces as the body arrives, into a reply
// record through its field table. Says when the value is complete so that the
// transport can stop reading.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "client/record_fields.h"
#include "varnock/error.h"

namespace varnock {

// A pointer to a field of any record, whichever its type.
using FieldTarget = FieldVariant<std::add_pointer_t>;

// One field of one record instance, as the decoder fills it.
struct FieldSlot {
  std::string_view key;
  FieldTarget target;
};

template <class R>
std::vector<FieldSlot> SlotsOf(R& record) {
  std::vector<FieldSlot> slots;
  for (const auto& field : RecordTraits<R>::kFields) {
    std::visit(
        [&](auto member) { slots.push_back({field.key, &(record.*member)}); },
        field.member);
  }
  return slots;
}

class ReplyDecoder {
 public:
  ReplyDecoder(std::string_view record_name, std::vector<FieldSlot> slots);
  template <class R>
  explicit ReplyDecoder(R& record)
      : ReplyDecoder(RecordTraits<R>::kName, SlotsOf(record)) {}
  ~ReplyDecoder();

  ReplyDecoder(const ReplyDecoder&) = delete;
  ReplyDecoder& operator=(const ReplyDecoder&) = delete;

  // Feeds the next piece of the body. Returns true once decoding has ended,
  // either because the first value is complete or because it failed; bytes
  // after the end are not looked at.
  bool Feed(std::string_view bytes);

  // Ends the input and returns the outcome: no error once a complete value
  // was decoded, else the decoder's error (an end-of-input error when the
  // value is incomplete or the input empty).
  Error Finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnock
