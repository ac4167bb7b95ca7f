// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Reply bodies from a hostile service, fed to the decoder of both records as
// the transport feeds it: at most kMaxReplyBodyBytes, in pieces, until the
// decoder says it has enough. How the body is cut must not change the record
// or the error; a strict JSON parser must agree on what is JSON at all; and
// where that parser's value shows what the reply rules look at, the rules
// worked out from it must give the decoder's record or its failure.
//
// Input: one byte that picks where to cut, then the body.

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/stream_parser.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "client/record_fields.h"
#include "client/reply_decoder.h"
#include "client/transport.h"
#include "varnock/records.h"

namespace {

void Check(bool ok, std::string_view what, std::string_view body) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %.*s\nbody (%zu bytes): %.*s\n",
               static_cast<int>(what.size()), what.data(), body.size(),
               static_cast<int>(body.size() < 512 ? body.size() : 512),
               body.data());
  std::abort();
}

template <class R>
struct Outcome {
  R record;
  bool ended = false;  // a Feed call said it had enough
  varnock::Error error;
};

// Feeds `pieces` in order, stopping where the transport would, then finishes.
template <class R>
Outcome<R> Decode(const std::vector<std::string_view>& pieces) {
  Outcome<R> outcome;
  varnock::ReplyDecoder decoder(outcome.record);
  for (std::string_view piece : pieces) {
    if (decoder.Feed(piece)) {
      outcome.ended = true;
      break;
    }
  }
  outcome.error = decoder.Finish();
  return outcome;
}

template <class R>
bool SameFields(const R& a, const R& b) {
  for (const auto& field : varnock::RecordTraits<R>::kFields) {
    const bool same = std::visit(
        [&](auto member) { return a.*member == b.*member; }, field.member);
    if (!same) return false;
  }
  return true;
}

// Lone surrogates are mended before the parser sees them, so its two names
// for a bad escape (which one depends on where the body is cut) never show.
bool SameErrorText(const std::string& a, const std::string& b) {
  return a == b;
}

// What an independent strict parser makes of the body's first value.
struct Reference {
  bool complete = false;  // a whole JSON value at the start of the body
  // Rejected only for what the reply rules accept and this parser does not:
  // a lone surrogate escape, an exponent beyond an int, nesting beyond
  // kReferenceDepth.
  bool unsure = false;
  boost::json::value value;
};

// Deep enough to hold the decoder's own checking of deep nesting to the
// parser's verdict, shallow enough for the parser's recursion.
constexpr std::size_t kReferenceDepth = 512;

bool HasHighSurrogateEscape(std::string_view body) {
  for (std::size_t at = body.find("\\u"); at != std::string_view::npos;
       at = body.find("\\u", at + 1)) {
    const std::string_view unit = body.substr(at + 2, 2);
    if (unit.size() == 2 && (unit[0] == 'd' || unit[0] == 'D') &&
        std::string_view("89abAB").find(unit[1]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

Reference ParseFirstValue(std::string_view body) {
  Reference ref;
  // The decoder's options: strict JSON, but text in a stray encoding passes.
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  options.max_depth = kReferenceDepth;
  boost::json::stream_parser parser({}, options);
  boost::json::error_code ec;
  parser.write_some(body.data(), body.size(), ec);
  // A number at the very end is complete only once the input has ended.
  if (!ec && !parser.done()) parser.finish(ec);
  namespace json = boost::json;
  ref.unsure = ec == json::error::illegal_leading_surrogate ||
               ec == json::error::illegal_trailing_surrogate ||
               ec == json::error::exponent_overflow ||
               ec == json::error::too_deep ||
               // a high surrogate followed by something other than "\u"
               (ec == json::error::syntax && HasHighSurrogateEscape(body));
  if (ec || !parser.done()) return ref;
  ref.complete = true;
  ref.value = parser.release();
  return ref;
}

// The keys of the top-level object's members, decoded and in order: a parsed
// object keeps only one member per key, the decoder sees them all.
class KeyLister {
 public:
  static constexpr std::size_t max_array_size = -1;
  static constexpr std::size_t max_object_size = -1;
  static constexpr std::size_t max_string_size = -1;
  static constexpr std::size_t max_key_size = -1;

  std::vector<std::string> keys;

  using ec_t = boost::json::error_code;
  using sv_t = boost::json::string_view;
  bool on_document_begin(ec_t&) { return true; }
  bool on_document_end(ec_t&) { return true; }
  bool on_object_begin(ec_t&) { return ++depth_, true; }
  bool on_object_end(std::size_t, ec_t&) { return --depth_, true; }
  bool on_array_begin(ec_t&) { return ++depth_, true; }
  bool on_array_end(std::size_t, ec_t&) { return --depth_, true; }
  bool on_key_part(sv_t s, std::size_t, ec_t&) {
    if (depth_ == 1) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(sv_t s, std::size_t, ec_t&) {
    if (depth_ == 1) {
      keys.push_back(key_.append(s.data(), s.size()));
      key_.clear();
    }
    return true;
  }
  bool on_string_part(sv_t, std::size_t, ec_t&) { return true; }
  bool on_string(sv_t, std::size_t, ec_t&) { return true; }
  bool on_number_part(sv_t, ec_t&) { return true; }
  bool on_int64(std::int64_t, sv_t, ec_t&) { return true; }
  bool on_uint64(std::uint64_t, sv_t, ec_t&) { return true; }
  bool on_double(double, sv_t, ec_t&) { return true; }
  bool on_bool(bool, ec_t&) { return true; }
  bool on_null(ec_t&) { return true; }
  bool on_comment_part(sv_t, ec_t&) { return true; }
  bool on_comment(sv_t, ec_t&) { return true; }

 private:
  int depth_ = 0;
  std::string key_;
};

std::vector<std::string> TopLevelKeys(std::string_view body) {
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  options.max_depth = kReferenceDepth;
  boost::json::basic_parser<KeyLister> parser(options);
  boost::json::error_code ec;
  parser.write_some(false, body.data(), body.size(), ec);
  return std::move(parser.handler().keys);
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) {
      return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

template <class R>
const varnock::Field<R>* FieldFor(std::string_view key) {
  for (const auto& field : varnock::RecordTraits<R>::kFields) {
    if (field.key == key) return &field;
  }
  for (const auto& field : varnock::RecordTraits<R>::kFields) {
    if (EqualIgnoringAsciiCase(field.key, key)) return &field;
  }
  return nullptr;
}

enum class Expect { kSuccess, kFailure, kUnsure };

// What decoding a complete first value must give by the reply rules, worked
// out from the parsed value; fills `record` on success. Unsure where the
// parsed value hides what the rules look at: a known key given twice, or a
// "-0" that the parser turned into 0.
template <class R>
Expect Expected(std::string_view body, const boost::json::value& value,
                R& record) {
  if (value.is_null()) return Expect::kSuccess;
  if (!value.is_object()) return Expect::kFailure;
  const boost::json::object& object = value.get_object();
  const std::vector<std::string> keys = TopLevelKeys(body);
  const bool minus_zero = body.find("-0") != std::string_view::npos;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const varnock::Field<R>* field = FieldFor<R>(keys[i]);
    if (field == nullptr) continue;
    for (std::size_t j = i + 1; j < keys.size(); ++j) {
      if (keys[j] == keys[i]) return Expect::kUnsure;
    }
    const boost::json::value& v = object.at(keys[i]);
    if (v.is_null()) continue;
    const Expect fits = std::visit(
        [&](auto member) {
          auto& target = record.*member;
          using T = std::remove_reference_t<decltype(target)>;
          if constexpr (std::is_same_v<T, bool>) {
            if (!v.is_bool()) return Expect::kFailure;
            target = v.get_bool();
          } else if constexpr (std::is_same_v<T, std::string>) {
            if (!v.is_string()) return Expect::kFailure;
            target = std::string(v.get_string());
          } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            if (v.is_uint64()) {
              target = v.get_uint64();
            } else if (v.is_int64() && v.get_int64() > 0) {
              target = static_cast<std::uint64_t>(v.get_int64());
            } else if (v.is_int64() && v.get_int64() == 0) {
              if (minus_zero) return Expect::kUnsure;
              target = 0;
            } else {
              return Expect::kFailure;  // negative, fraction, exponent, huge
            }
          } else {
            static_assert(std::is_same_v<T, std::int64_t>);
            // The parser gives uint64 only beyond the int64 range.
            if (!v.is_int64()) return Expect::kFailure;
            target = v.get_int64();
          }
          return Expect::kSuccess;
        },
        field->member);
    if (fits != Expect::kSuccess) return fits;
  }
  return Expect::kSuccess;
}

template <class R>
void CheckRecord(std::string_view body, std::size_t cut) {
  const Outcome<R> whole = Decode<R>({body});
  const Outcome<R> split = Decode<R>({body.substr(0, cut), body.substr(cut)});

  Check(whole.error.ok() == split.error.ok(), "failure depends on the cut",
        body);
  Check(SameErrorText(whole.error.text(), split.error.text()),
        "error text depends on the cut: \"" + whole.error.text() +
            "\" whole, \"" + split.error.text() + "\" cut at " +
            std::to_string(cut),
        body);
  if (!whole.error) {
    Check(SameFields(whole.record, split.record), "record depends on the cut",
          body);
  }
  Check(whole.ended == split.ended, "end of the value depends on the cut",
        body);
  Check(!whole.error || !whole.error.text().empty(), "error without text",
        body);

  const Reference ref = ParseFirstValue(body);
  if (!ref.complete) {
    Check(ref.unsure || !whole.error.ok(),
          "accepted what a strict parser rejects", body);
    return;
  }
  // The first value is complete within the body, so the decoder must have
  // seen its end while reading, not only when told the input was over —
  // except for a bare number, which only the end of input completes.
  if (!ref.value.is_number()) {
    Check(whole.ended, "complete value not noticed while feeding", body);
  }
  R want;
  const Expect expect = Expected(body, ref.value, want);
  if (expect == Expect::kSuccess) {
    Check(!whole.error,
          "rejected a reply that follows the rules: " + whole.error.text(),
          body);
    Check(SameFields(whole.record, want), "record differs from the rules",
          body);
  } else if (expect == Expect::kFailure) {
    // The JSON is fine, so the failure is the decoder's own.
    Check(whole.error && whole.error.text().starts_with("cannot decode "),
          "accepted a reply that breaks the rules", body);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (body.size() > varnock::kMaxReplyBodyBytes) {
    body = body.substr(0, varnock::kMaxReplyBodyBytes);
  }
  const std::size_t cut = body.size() * data[0] / 255;
  CheckRecord<varnock::Status>(body, cut);
  CheckRecord<varnock::DomainResult>(body, cut);
  return 0;
}
