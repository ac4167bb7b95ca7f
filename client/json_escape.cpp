// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/json_escape.h"

#include <cstddef>

namespace varnock {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// True for ASCII bytes that go out unchanged.
constexpr bool IsPlainAscii(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' &&
         c != '>' && c != '&';
}

constexpr bool InRange(unsigned char c, unsigned char lo, unsigned char hi) {
  return c >= lo && c <= hi;
}

// Length of the well-formed UTF-8 sequence starting at text[i] (a byte of
// 0x80 or above), or 0 when it is not one. The second-byte bounds rule out
// overlong forms, surrogates and code points above U+10FFFF.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) -> unsigned char {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
  };
  const unsigned char lead = byte(0);
  size_t len;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (InRange(lead, 0xC2, 0xDF)) {
    len = 2;
  } else if (InRange(lead, 0xE0, 0xEF)) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (InRange(lead, 0xF0, 0xF4)) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (!InRange(byte(1), lo, hi)) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (!InRange(byte(k), 0x80, 0xBF)) return 0;
  }
  return len;
}

void AppendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\b':
      out.append("\\b");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default:
      break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(escape, sizeof(escape));
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsPlainAscii(c)) {
      ++i;
      continue;
    }
    size_t len = 1;
    if (c >= 0x80) {
      len = Utf8SequenceLength(text, i);
      // U+2028 and U+2029 are line breaks to a script parser.
      const bool line_separator =
          len == 3 && c == 0xE2 && text[i + 1] == '\x80' &&
          (text[i + 2] == '\xA8' || text[i + 2] == '\xA9');
      if (len != 0 && !line_separator) {
        i += len;
        continue;
      }
      out.append(text.substr(run, i - run));
      if (len == 0) {
        // One replacement per bad byte; decoding resumes at the next byte.
        out.append(kReplacement);
        len = 1;
      } else {
        out.append(text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
      }
    } else {
      out.append(text.substr(run, i - run));
      AppendAsciiEscape(out, c);
    }
    i += len;
    run = i;
  }
  out.append(text.substr(run));
  out.push_back('"');
}

}  // namespace varnock
