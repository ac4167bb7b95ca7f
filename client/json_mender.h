// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Sits between the reply body and Boost.JSON's parser and hands the parser
// only what it can take, for JSON that the reply rules accept but that parser
// (1.81 in the host build, 1.83 in the program that ships, which the fuzzers
// run against) rejects or cannot bear:
//  - a lone UTF-16 surrogate escape ("\ud800") becomes "\ufffd";
//  - exponent digits beyond the ninth are held back from the parser, whose
//    exponent would overflow, and handed to the caller as number text;
//  - a container nested deeper than kParserDepth is checked here, without
//    recursion, and the parser sees "null" in its place: its own parse
//    recurses once per level and could exhaust the stack.
// The rest passes unchanged, in order, however the body is cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/error.hpp>

namespace varnock {

class JsonMender {
 public:
  // Containers the parser itself sees nested at most.
  static constexpr std::size_t kParserDepth = 32;

  // Where the mended stream goes.
  class Sink {
   public:
    virtual ~Sink() = default;
    // The next mended bytes for the parser; false stops the mender.
    virtual bool Parse(std::string_view bytes) = 0;
    // Exponent digits held back from the parser, which has had every byte
    // before them.
    virtual void HeldBackDigits(std::string_view digits) = 0;
  };

  // Mends `bytes` into `sink`. Returns the error of a deeply nested value
  // found malformed here (the parser's own code for it), else no error.
  boost::json::error_code Write(std::string_view bytes, Sink& sink);

  // Passes on whatever is still held for a decision (an escape cut short by
  // the end of the input goes as it is, for the parser to judge).
  void End(Sink& sink);

 private:
  enum class State {
    kOutside,        // between tokens, or in a literal
    kNumber,         // in a number, before any exponent
    kExponentStart,  // just after "e" or "E"
    kExponent,       // in the exponent's sign or digits
    kString,
    kEscape,         // after a backslash
    kHex,            // in the digits of "\u"
    kHigh,           // after a whole high surrogate escape
    kHighBackslash,  // ... and a backslash
    kLowHex,         // ... and "u" and some digits
    kDeep,           // inside a container below kParserDepth
  };

  bool Step(char c, Sink& sink);  // false: stop
  void ClassifyEscape();          // on a complete "\uXXXX" in pending_
  bool DeepStep(char c);          // false: syntax error in deep_error_

  State state_ = State::kOutside;
  std::size_t depth_ = 0;  // containers the parser has open
  int exponent_digits_ = 0;
  std::string pending_;  // an escape waiting for its decision
  std::string out_;      // mended bytes not yet passed on

  // The deep value's own parse: its open containers ('[' or '{') and what
  // it expects next.
  enum class Deep {
    kValue,
    kValueOrClose,
    kKey,
    kKeyOrClose,
    kColon,
    kCommaOrClose,
    kString,
    kEscape,
    kHex,
    kMinus,
    kZero,
    kInteger,
    kFractionStart,
    kFraction,
    kExponentStart,
    kExponentSign,
    kExponent,
    kLiteral,
  };
  std::vector<char> deep_stack_;
  Deep deep_ = Deep::kValue;
  bool deep_key_ = false;  // the string being read is a member key
  int hex_left_ = 0;
  std::string_view literal_left_;  // rest of "true", "false" or "null"
  boost::json::error deep_error_ = boost::json::error::syntax;
};

}  // namespace varnock
