// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/reply_decoder.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "client/ascii.h"
#include "client/json_mender.h"

namespace varnock {
namespace {

namespace json = boost::json;

// Errors echo a rejected number; the reply may hold one kilobytes long.
constexpr std::size_t kMaxEchoedNumber = 32;

std::string_view TypeName(const FieldSlot& slot) {
  return std::visit(
      [](auto* target) {
        return FieldTypeName<std::remove_pointer_t<decltype(target)>>();
      },
      slot.target);
}

enum class NumberFit { kFits, kNotInteger, kOutOfRange };

// Parses the complete text of a JSON number into an integer field. Works from
// the text rather than the parser's value so that "-0" and "1.0" stay apart
// from 0 and 1.
template <class Int>
NumberFit StoreInteger(std::string_view number, Int* out) {
  if (number.find_first_of(".eE") != std::string_view::npos) {
    return NumberFit::kNotInteger;
  }
  Int value{};
  const auto [end, ec] =
      std::from_chars(number.data(), number.data() + number.size(), value);
  // An unsigned parse rejects a leading '-': that is out of range as well.
  if (ec != std::errc() || end != number.data() + number.size()) {
    return NumberFit::kOutOfRange;
  }
  *out = value;
  return NumberFit::kFits;
}

// Receives the parser's events and fills the record's fields. Containers
// below the record's own members are only counted, never looked into.
class Handler {
 public:
  static constexpr std::size_t max_array_size = -1;
  static constexpr std::size_t max_object_size = -1;
  static constexpr std::size_t max_string_size = -1;
  static constexpr std::size_t max_key_size = -1;

  Handler(std::string_view record_name, std::vector<FieldSlot> slots)
      : record_name_(record_name), slots_(std::move(slots)) {}

  // The text of the error that stopped parsing, empty if none did.
  const std::string& failure() const { return failure_; }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  bool on_object_begin(json::error_code& ec) {
    if (depth_ == kMemberDepth && slot_ != nullptr) {
      return FailKind("object", ec);
    }
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) {
    --depth_;
    return true;
  }

  bool on_array_begin(json::error_code& ec) {
    if (depth_ == kTopDepth || (depth_ == kMemberDepth && slot_ != nullptr)) {
      return FailKind("array", ec);
    }
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t, json::error_code&) {
    --depth_;
    return true;
  }

  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    if (depth_ == kMemberDepth) partial_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    if (depth_ != kMemberDepth) return true;
    partial_.append(s.data(), s.size());
    key_ = std::move(partial_);
    partial_.clear();
    slot_ = Match(key_);
    return true;
  }

  // A value of the wrong kind fails only once it is complete, in on_string
  // and OnNumber: failing on a part would make the error depend on where the
  // body was cut, since a syntax error later in the value wins otherwise.
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    if (Wanted() && Holds<std::string*>()) partial_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
    if (!Wanted()) return true;
    if (!Holds<std::string*>()) return FailKind("string", ec);
    partial_.append(s.data(), s.size());
    *std::get<std::string*>(slot_->target) = std::move(partial_);
    partial_.clear();
    return true;
  }

  bool on_number_part(json::string_view s, json::error_code&) {
    if (Wanted() && HoldsInteger()) partial_.append(s.data(), s.size());
    return true;
  }
  // Exponent digits the parser never sees (JsonMender): part of the number's
  // text all the same.
  void OnHeldBackDigits(std::string_view digits) {
    if (Wanted() && HoldsInteger()) partial_.append(digits);
  }
  bool on_int64(std::int64_t, json::string_view s, json::error_code& ec) {
    return OnNumber(s, ec);
  }
  bool on_uint64(std::uint64_t, json::string_view s, json::error_code& ec) {
    return OnNumber(s, ec);
  }
  bool on_double(double, json::string_view s, json::error_code& ec) {
    return OnNumber(s, ec);
  }

  bool on_bool(bool b, json::error_code& ec) {
    if (!Wanted()) return true;
    if (!Holds<bool*>()) return FailKind("bool", ec);
    *std::get<bool*>(slot_->target) = b;
    return true;
  }

  // Null leaves the field as it is, and a null reply leaves the record zero.
  bool on_null(json::error_code&) { return true; }

  // Comments are not enabled; these only complete the handler's interface.
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  static constexpr int kTopDepth = 0;
  static constexpr int kMemberDepth = 1;  // inside the record's object

  // Exact spelling first, then any letter case.
  const FieldSlot* Match(std::string_view key) const {
    for (const FieldSlot& slot : slots_) {
      if (slot.key == key) return &slot;
    }
    for (const FieldSlot& slot : slots_) {
      if (EqualsIgnoringAsciiCase(slot.key, key)) return &slot;
    }
    return nullptr;
  }

  // Whether a scalar event concerns the decoder: a top-level scalar (always
  // wrong) or the value of a known member. Null is handled on its own.
  bool Wanted() const {
    return depth_ == kTopDepth || (depth_ == kMemberDepth && slot_ != nullptr);
  }

  template <class Target>
  bool Holds() const {
    return depth_ == kMemberDepth &&
           std::holds_alternative<Target>(slot_->target);
  }
  bool HoldsInteger() const {
    return Holds<std::uint64_t*>() || Holds<std::int64_t*>();
  }

  bool OnNumber(json::string_view s, json::error_code& ec) {
    if (!Wanted()) return true;
    if (!HoldsInteger()) return FailKind("number", ec);
    partial_.append(s.data(), s.size());
    const std::string number = std::move(partial_);
    partial_.clear();
    const NumberFit fit =
        Holds<std::uint64_t*>()
            ? StoreInteger(number, std::get<std::uint64_t*>(slot_->target))
            : StoreInteger(number, std::get<std::int64_t*>(slot_->target));
    if (fit == NumberFit::kFits) return true;
    std::string echoed = number.size() > kMaxEchoedNumber
                             ? number.substr(0, kMaxEchoedNumber) + "..."
                             : number;
    return Fail("cannot decode number " + echoed + " into \"" + key_ +
                    "\" of type " + std::string(TypeName(*slot_)) +
                    (fit == NumberFit::kOutOfRange ? " (out of range)" : ""),
                ec);
  }

  // A value of the wrong JSON kind, at the top or for a known member.
  bool FailKind(std::string_view kind, json::error_code& ec) {
    if (depth_ == kTopDepth) {
      return Fail(
          "cannot decode " + std::string(kind) + " into " + record_name_, ec);
    }
    return Fail("cannot decode " + std::string(kind) + " into \"" + key_ +
                    "\" of type " + std::string(TypeName(*slot_)),
                ec);
  }

  bool Fail(std::string text, json::error_code& ec) {
    failure_ = std::move(text);
    // Any code stops the parser; the text above is what callers see.
    ec = json::error::exception;
    return false;
  }

  const std::string record_name_;
  const std::vector<FieldSlot> slots_;
  int depth_ = kTopDepth;
  std::string key_;                  // latest member key, as the reply spelt it
  const FieldSlot* slot_ = nullptr;  // field of that key, if any
  std::string partial_;              // key, string or number arriving in parts
  std::string failure_;
};

}  // namespace

class ReplyDecoder::Impl : private JsonMender::Sink {
 public:
  // Strict JSON, but a service's text in a stray encoding is no reason to
  // fail a check: invalid UTF-8 is kept and the output replaces it. The
  // mender keeps the nesting the parser sees within its limit.
  static json::parse_options Options() {
    json::parse_options options;
    options.allow_invalid_utf8 = true;
    options.max_depth = JsonMender::kParserDepth;
    return options;
  }

  Impl(std::string_view record_name, std::vector<FieldSlot> slots)
      : parser_(Options(), record_name, std::move(slots)) {}

  bool Feed(std::string_view bytes) {
    if (ended_ || bytes.empty()) return ended_;
    const json::error_code deep = mender_.Write(bytes, *this);
    if (deep && !ended_) {
      outcome_ = Error(ErrorKind::kDecode, deep.message());
      ended_ = true;
    }
    return ended_;
  }

  Error Finish() {
    if (!ended_) {
      mender_.End(*this);
      const char none = '\0';
      if (!ended_) Write(/*more=*/false, std::string_view(&none, 0));
    }
    return outcome_;
  }

 private:
  bool Parse(std::string_view bytes) override {
    if (!ended_) Write(/*more=*/true, bytes);
    return !ended_;
  }

  void HeldBackDigits(std::string_view digits) override {
    parser_.handler().OnHeldBackDigits(digits);
  }

  void Write(bool more, std::string_view bytes) {
    json::error_code ec;
    // Stops by itself after the first complete value, leaving the rest unread.
    parser_.write_some(more, bytes.data(), bytes.size(), ec);
    if (ec) {
      const std::string& failure = parser_.handler().failure();
      outcome_ =
          Error(ErrorKind::kDecode, failure.empty() ? ec.message() : failure);
      ended_ = true;
    } else if (parser_.done()) {
      ended_ = true;
    }
  }

  JsonMender mender_;
  json::basic_parser<Handler> parser_;
  bool ended_ = false;
  Error outcome_;
};

ReplyDecoder::ReplyDecoder(std::string_view record_name,
                           std::vector<FieldSlot> slots)
    : impl_(std::make_unique<Impl>(record_name, std::move(slots))) {}

ReplyDecoder::~ReplyDecoder() = default;

bool ReplyDecoder::Feed(std::string_view bytes) { return impl_->Feed(bytes); }

Error ReplyDecoder::Finish() { return impl_->Finish(); }

}  // namespace varnock
