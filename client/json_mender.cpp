// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/json_mender.h"

namespace varnock {
namespace {

namespace json = boost::json;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The value of four hexadecimal digits.
unsigned HexValue(std::string_view digits) {
  unsigned value = 0;
  for (char c : digits) {
    const unsigned digit = IsDigit(c)               ? c - '0'
                           : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                    : c - 'A' + 10;
    value = value * 16 + digit;
  }
  return value;
}

bool IsHighSurrogate(unsigned u) { return u >= 0xd800 && u <= 0xdbff; }
bool IsLowSurrogate(unsigned u) { return u >= 0xdc00 && u <= 0xdfff; }

constexpr std::string_view kReplacement = "\\ufffd";
constexpr std::size_t kEscapeSize = 6;  // "\uXXXX"

// Nine digits keep the parser's exponent (an int, plus one per digit of a
// mantissa too long for 64 bits) far from overflow for any body it can get.
constexpr int kExponentDigitsParsed = 9;

}  // namespace

json::error_code JsonMender::Write(std::string_view bytes, Sink& sink) {
  for (const char c : bytes) {
    if (!Step(c, sink)) {
      if (state_ == State::kDeep) return json::make_error_code(deep_error_);
      return {};
    }
  }
  if (!out_.empty()) {
    sink.Parse(out_);
    out_.clear();
  }
  return {};
}

void JsonMender::End(Sink& sink) {
  out_ += pending_;
  pending_.clear();
  if (!out_.empty()) sink.Parse(out_);
  out_.clear();
}

bool JsonMender::Step(char c, Sink& sink) {
  // Passes on what is mended so far; false when the sink wants no more.
  auto flush = [&] {
    const bool more = out_.empty() || sink.Parse(out_);
    out_.clear();
    return more;
  };
  switch (state_) {
    case State::kOutside:
      if (c == '"') {
        state_ = State::kString;
      } else if (c == '[' || c == '{') {
        if (depth_ == kParserDepth) {
          // Where the container may stand, so may "null": the parser judges
          // the place, this mender the container.
          out_ += "null";
          if (!flush()) return false;
          deep_stack_.assign(1, c);
          deep_ = c == '[' ? Deep::kValueOrClose : Deep::kKeyOrClose;
          state_ = State::kDeep;
          return true;
        }
        ++depth_;
      } else if (c == ']' || c == '}') {
        if (depth_ > 0) --depth_;
      } else if (c == '-' || IsDigit(c)) {
        state_ = State::kNumber;
      }
      out_ += c;
      return true;

    case State::kNumber:
      if (c == 'e' || c == 'E') {
        state_ = State::kExponentStart;
      } else if (!IsDigit(c) && c != '.' && c != '-' && c != '+') {
        state_ = State::kOutside;
        return Step(c, sink);
      }
      out_ += c;
      return true;

    case State::kExponentStart:
      exponent_digits_ = 0;
      state_ = State::kExponent;
      if (c == '+' || c == '-') {
        out_ += c;
        return true;
      }
      return Step(c, sink);

    case State::kExponent:
      if (!IsDigit(c)) {
        state_ = State::kOutside;
        return Step(c, sink);
      }
      if (++exponent_digits_ <= kExponentDigitsParsed) {
        out_ += c;
        return true;
      }
      // The parser holds the number open meanwhile.
      if (!flush()) return false;
      sink.HeldBackDigits(std::string_view(&c, 1));
      return true;

    case State::kString:
      if (c == '\\') {
        pending_.assign(1, c);
        state_ = State::kEscape;
        return true;
      }
      if (c == '"') state_ = State::kOutside;
      out_ += c;
      return true;

    case State::kEscape:
      pending_ += c;
      if (c == 'u') {
        state_ = State::kHex;
        return true;
      }
      out_ += pending_;
      pending_.clear();
      state_ = State::kString;
      return true;

    case State::kHex:
    case State::kLowHex:
      if (!IsHex(c)) {
        // The parser rejects the escape at this byte; pass it on as it is.
        if (state_ == State::kLowHex) {
          out_ += kReplacement;
          pending_.erase(0, kEscapeSize);
        }
        out_ += pending_;
        pending_.clear();
        state_ = State::kString;
        return Step(c, sink);
      }
      pending_ += c;
      if (state_ == State::kHex && pending_.size() == kEscapeSize) {
        ClassifyEscape();
      } else if (state_ == State::kLowHex &&
                 pending_.size() == 2 * kEscapeSize) {
        if (IsLowSurrogate(HexValue(pending_.substr(kEscapeSize + 2)))) {
          out_ += pending_;  // a pair
          pending_.clear();
          state_ = State::kString;
        } else {
          out_ += kReplacement;
          pending_.erase(0, kEscapeSize);
          ClassifyEscape();
        }
      }
      return true;

    case State::kHigh:
      if (c == '\\') {
        pending_ += c;
        state_ = State::kHighBackslash;
        return true;
      }
      out_ += kReplacement;
      pending_.clear();
      state_ = State::kString;
      return Step(c, sink);

    case State::kHighBackslash:
      if (c == 'u') {
        pending_ += c;
        state_ = State::kLowHex;
        return true;
      }
      // Another escape follows the lone high surrogate.
      out_ += kReplacement;
      pending_.assign(1, '\\');
      state_ = State::kEscape;
      return Step(c, sink);

    case State::kDeep:
      if (!DeepStep(c)) return false;
      if (deep_stack_.empty()) state_ = State::kOutside;
      return true;
  }
  return true;
}

void JsonMender::ClassifyEscape() {
  const unsigned unit = HexValue(pending_.substr(2));
  if (IsHighSurrogate(unit)) {
    state_ = State::kHigh;
    return;
  }
  out_ += IsLowSurrogate(unit) ? kReplacement : std::string_view(pending_);
  pending_.clear();
  state_ = State::kString;
}

// The parser's own grammar, strict JSON with any bytes from 0x80 up allowed
// in strings, and its error codes: "expected hex digit" inside \u, "syntax
// error" for anything else.
bool JsonMender::DeepStep(char c) {
  deep_error_ = json::error::syntax;
  auto close = [&] {
    if (deep_stack_.back() != (c == ']' ? '[' : '{')) return false;
    deep_stack_.pop_back();
    deep_ = Deep::kCommaOrClose;
    return true;
  };
  // After a number that may end here: the byte belongs to what follows.
  auto number_ends = [&] {
    deep_ = Deep::kCommaOrClose;
    return DeepStep(c);
  };
  switch (deep_) {
    case Deep::kValueOrClose:
      if (c == ']') return close();
      [[fallthrough]];
    case Deep::kValue:
      if (IsWhitespace(c)) return true;
      switch (c) {
        case '"':
          deep_ = Deep::kString;
          return true;
        case '[':
        case '{':
          deep_stack_.push_back(c);
          deep_ = c == '[' ? Deep::kValueOrClose : Deep::kKeyOrClose;
          return true;
        case '-':
          deep_ = Deep::kMinus;
          return true;
        case '0':
          deep_ = Deep::kZero;
          return true;
        case 't':
          literal_left_ = "rue";
          deep_ = Deep::kLiteral;
          return true;
        case 'f':
          literal_left_ = "alse";
          deep_ = Deep::kLiteral;
          return true;
        case 'n':
          literal_left_ = "ull";
          deep_ = Deep::kLiteral;
          return true;
        default:
          if (!IsDigit(c)) return false;
          deep_ = Deep::kInteger;
          return true;
      }

    case Deep::kKeyOrClose:
      if (c == '}') return close();
      [[fallthrough]];
    case Deep::kKey:
      if (IsWhitespace(c)) return true;
      if (c != '"') return false;
      deep_ = Deep::kString;
      deep_key_ = true;
      return true;

    case Deep::kColon:
      if (IsWhitespace(c)) return true;
      if (c != ':') return false;
      deep_ = Deep::kValue;
      return true;

    case Deep::kCommaOrClose:
      if (IsWhitespace(c)) return true;
      if (c == ',') {
        deep_ = deep_stack_.back() == '[' ? Deep::kValue : Deep::kKey;
        return true;
      }
      if (c == ']' || c == '}') return close();
      return false;

    case Deep::kString:
      if (c == '"') {
        deep_ = deep_key_ ? Deep::kColon : Deep::kCommaOrClose;
        deep_key_ = false;
        return true;
      }
      if (c == '\\') deep_ = Deep::kEscape;
      return static_cast<unsigned char>(c) >= 0x20;

    case Deep::kEscape:
      if (c == 'u') {
        hex_left_ = 4;
        deep_ = Deep::kHex;
        return true;
      }
      deep_ = Deep::kString;
      return std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos;

    case Deep::kHex:
      if (!IsHex(c)) {
        deep_error_ = json::error::expected_hex_digit;
        return false;
      }
      if (--hex_left_ == 0) deep_ = Deep::kString;
      return true;

    case Deep::kMinus:
      if (!IsDigit(c)) return false;
      deep_ = c == '0' ? Deep::kZero : Deep::kInteger;
      return true;

    case Deep::kInteger:
      if (IsDigit(c)) return true;
      [[fallthrough]];
    case Deep::kZero:
      if (c == '.') {
        deep_ = Deep::kFractionStart;
        return true;
      }
      if (c == 'e' || c == 'E') {
        deep_ = Deep::kExponentStart;
        return true;
      }
      return number_ends();

    case Deep::kFractionStart:
      if (!IsDigit(c)) return false;
      deep_ = Deep::kFraction;
      return true;

    case Deep::kFraction:
      if (IsDigit(c)) return true;
      if (c == 'e' || c == 'E') {
        deep_ = Deep::kExponentStart;
        return true;
      }
      return number_ends();

    case Deep::kExponentStart:
      if (c == '+' || c == '-') {
        deep_ = Deep::kExponentSign;
        return true;
      }
      [[fallthrough]];
    case Deep::kExponentSign:
      if (!IsDigit(c)) return false;
      deep_ = Deep::kExponent;
      return true;

    case Deep::kExponent:
      if (IsDigit(c)) return true;
      return number_ends();

    case Deep::kLiteral:
      if (c != literal_left_.front()) return false;
      literal_left_.remove_prefix(1);
      if (literal_left_.empty()) deep_ = Deep::kCommaOrClose;
      return true;
  }
  return false;
}

}  // namespace varnock
