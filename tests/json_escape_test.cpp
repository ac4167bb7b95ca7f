// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/json_escape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace varnock {
namespace {

std::string Escape(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

constexpr std::string_view kReplacement = "\uFFFD";

struct EscapeCase {
  std::string_view in;
  std::string_view want;  // without the surrounding quotes
};

TEST(JsonEscape, Table) {
  using namespace std::string_view_literals;
  const EscapeCase cases[] = {
      {"", ""},
      {"plain text 123 ~", "plain text 123 ~"},
      {"/'`!?#$%()*+,.:;=@[]^_{|}", "/'`!?#$%()*+,.:;=@[]^_{|}"},
      // Backslash escapes.
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      // HTML-sensitive characters.
      {"<", "\\u003c"},
      {">", "\\u003e"},
      {"&", "\\u0026"},
      {"<a href=\"x\">&amp;</a>",
       "\\u003ca href=\\\"x\\\"\\u003e\\u0026amp;\\u003c/a\\u003e"},
      // Short control escapes.
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {"line1\nline2", "line1\\nline2"},
      // Other control characters, hex in lower case.
      {"\0"sv, "\\u0000"},
      {"a\0b"sv, "a\\u0000b"},
      {"\x01", "\\u0001"},
      {"\x07", "\\u0007"},
      {"\x0b", "\\u000b"},
      {"\x0e", "\\u000e"},
      {"\x1b[0m", "\\u001b[0m"},
      {"\x1f", "\\u001f"},
      {"\x20", " "},
      {"\x7f", "\x7f"},
      // Well-formed multi-byte UTF-8 is kept, at each length and boundary.
      {"\xC2\x80", "\xC2\x80"},                  // U+0080
      {"caf\xC3\xA9", "caf\xC3\xA9"},            // U+00E9
      {"\xDF\xBF", "\xDF\xBF"},                  // U+07FF
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},          // U+0800
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},          // U+20AC
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},          // U+D7FF
      {"\xEE\x80\x80", "\xEE\x80\x80"},          // U+E000
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},          // U+FFFD itself
      {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},          // U+FFFF
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},  // U+10000
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // U+1F600
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      // Line and paragraph separators, but not their neighbours.
      {"\xE2\x80\xA8", "\\u2028"},
      {"\xE2\x80\xA9", "\\u2029"},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\\u2028b\\u2029"},
      {"\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA"},
      // Stray and impossible bytes.
      {"\x80", "\uFFFD"},
      {"\xBF", "\uFFFD"},
      {"a\x80\x80"
       "b",
       "a\uFFFD\uFFFDb"},
      {"\xC0", "\uFFFD"},
      {"\xF5\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xFE", "\uFFFD"},
      {"\xFF", "\uFFFD"},
      // Overlong forms, one replacement per byte.
      {"\xC0\x80", "\uFFFD\uFFFD"},
      {"\xC1\xBF", "\uFFFD\uFFFD"},
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},
      {"\xE0\x9F\xBF", "\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x8F\xBF\xBF", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      // UTF-16 surrogates, alone and as a pair.
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xED\xBF\xBF", "\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\xBD\xED\xB8\x80", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      // Above U+10FFFF.
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF7\xBF\xBF\xBF", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      // Truncated sequences, at the end and before other characters.
      {"\xC3", "\uFFFD"},
      {"\xE2\x82", "\uFFFD\uFFFD"},
      {"\xF0\x9F\x98", "\uFFFD\uFFFD\uFFFD"},
      {"\xE2\x80", "\uFFFD\uFFFD"},
      {"\xE2\x82"
       "A",
       "\uFFFD\uFFFDA"},
      {"\xC3\xC3\xA9",
       "\uFFFD"
       "\xC3\xA9"},
      {"\xF0\x9F\xE2\x80\xA8", "\uFFFD\uFFFD\\u2028"},
      {"\xC3<", "\uFFFD\\u003c"},
      {"\xE2\x82\n", "\uFFFD\uFFFD\\n"},
      {"\xC3\0"sv, "\uFFFD\\u0000"},
      // Everything together.
      {"x<\xFF>\t\xC3\xA9\x01\"",
       "x\\u003c\uFFFD\\u003e\\t\xC3\xA9\\u0001\\\""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE("input: " + Hex(c.in));
    EXPECT_EQ(Escape(c.in), "\"" + std::string(c.want) + "\"");
  }
}

TEST(JsonEscape, AppendsAfterExistingContent) {
  std::string out = "{\"k\":";
  AppendJsonString(out, "v<");
  AppendJsonString(out, "");
  EXPECT_EQ(out, "{\"k\":\"v\\u003c\"\"\"");
}

// Decodes one code point at `i`, advancing `i`; nullopt when the bytes there
// are not well-formed UTF-8.
std::optional<char32_t> DecodeUtf8(std::string_view s, size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  size_t len;
  char32_t cp;
  char32_t min;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + len > s.size()) return std::nullopt;
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return std::nullopt;
  }
  i += len;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Reads back a quoted JSON string; nullopt on anything malformed, including
// raw control characters and bare quotes inside.
std::optional<std::string> Unquote(std::string_view json) {
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') {
    return std::nullopt;
  }
  const std::string_view body = json.substr(1, json.size() - 2);
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i == body.size()) return std::nullopt;
    switch (body[i]) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        if (i + 4 >= body.size()) return std::nullopt;
        const std::string hex(body.substr(i + 1, 4));
        if (hex.find_first_not_of("0123456789abcdefABCDEF") !=
            std::string::npos) {
          return std::nullopt;
        }
        const auto cp = static_cast<char32_t>(std::stoul(hex, nullptr, 16));
        if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt;
        AppendUtf8(out, cp);
        i += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

TEST(JsonEscape, RandomBytesGiveValidUtf8WithoutRawControls) {
  using namespace std::string_view_literals;
  std::mt19937 rng(20240611);
  // Bytes near the UTF-8 boundaries are drawn often so that valid, invalid
  // and truncated sequences all occur.
  const std::string_view interesting =
      "\x00\x01\x08\x09\x0a\x0c\x0d\x1f\x20\"\\<>&\x7f\x80\x8f\x90\x9f\xa0"
      "\xa8\xa9\xbf\xc0\xc1\xc2\xdf\xe0\xe2\xed\xef\xf0\xf4\xf5\xff"sv;
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::uniform_int_distribution<size_t> pick(0, interesting.size() - 1);
  for (int round = 0; round < 20000; ++round) {
    std::string in;
    for (int n = length(rng); n > 0; --n) {
      in.push_back(rng() % 2 ? interesting[pick(rng)]
                             : static_cast<char>(any_byte(rng)));
    }
    const std::string out = Escape(in);
    SCOPED_TRACE("input: " + Hex(in));
    for (size_t i = 0; i < out.size();) {
      ASSERT_GE(static_cast<unsigned char>(out[i]), 0x20) << "at " << i;
      ASSERT_TRUE(DecodeUtf8(out, i).has_value()) << "at " << i;
    }
    const std::optional<std::string> back = Unquote(out);
    ASSERT_TRUE(back.has_value()) << out;
    ASSERT_EQ(out.find_first_of("<>&"), std::string::npos);
    // Valid input comes back whole; invalid input only grows by the
    // replacements.
    bool valid = true;
    for (size_t i = 0; i < in.size() && valid;)
      valid = DecodeUtf8(in, i).has_value();
    if (valid) {
      ASSERT_EQ(*back, in);
    } else {
      ASSERT_NE(back->find(kReplacement), std::string::npos);
    }
  }
}

TEST(JsonEscape, RandomTextRoundTrips) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> plane(0, 3);
  std::uniform_int_distribution<int> length(0, 30);
  for (int round = 0; round < 5000; ++round) {
    std::string in;
    for (int n = length(rng); n > 0; --n) {
      char32_t cp;
      switch (plane(rng)) {
        case 0:
          cp = rng() % 0x80;
          break;
        case 1:
          cp = rng() % 0x800;
          break;
        case 2:
          cp = rng() % 0x10000;
          break;
        default:
          cp = rng() % 0x110000;
          break;
      }
      if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0x2028 + (cp & 1);
      AppendUtf8(in, cp);
    }
    SCOPED_TRACE("input: " + Hex(in));
    const std::optional<std::string> back = Unquote(Escape(in));
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(*back, in);
  }
}

}  // namespace
}  // namespace varnock
