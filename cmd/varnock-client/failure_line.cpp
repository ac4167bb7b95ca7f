// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "failure_line.h"

#include <unictype.h>

#include <cstddef>
#include <cstdio>

namespace varnock {
namespace {

void AppendHex(std::string& out, const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

// Length of the well-formed UTF-8 sequence of two or more bytes at the start
// of `text`, with its code point; 0 when there is none.
std::size_t MultiByteSequence(std::string_view text, unsigned& code_point) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned lead = byte(0);
  std::size_t length = 0;
  unsigned min = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, min = 0x80, code_point = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, min = 0x800, code_point = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, min = 0x10000, code_point = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    code_point = (code_point << 6) | (byte(i) & 0x3f);
  }
  const bool surrogate = code_point >= 0xd800 && code_point <= 0xdfff;
  if (code_point < min || code_point > 0x10ffff || surrogate) return 0;
  return length;
}

// Characters from U+0080 up that are escaped: the C1 controls (Cc), the line
// and paragraph separators (Zl, Zp), and the format characters (Cf), which
// show nothing themselves but change what is shown around them: its order
// (bidirectional controls), its joins, hidden words (tag characters), or
// nothing a reader can see (U+200B), so that the line read is not the line
// written. Unicode's own categories, so that new ones come with the library.
bool IsEscaped(unsigned code_point) {
  return uc_is_general_category(code_point, UC_CATEGORY_Cc) ||
         uc_is_general_category(code_point, UC_CATEGORY_Cf) ||
         uc_is_general_category(code_point, UC_CATEGORY_Zl) ||
         uc_is_general_category(code_point, UC_CATEGORY_Zp);
}

}  // namespace

std::string FailureLine(std::string_view text) {
  std::string line = "Varnock check failed: ";
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      unsigned code_point = 0;
      const std::size_t length = MultiByteSequence(text.substr(i), code_point);
      if (length == 0) {
        AppendHex(line, "\\x%02x", byte);
        ++i;
      } else {
        if (IsEscaped(code_point)) {
          // Eight digits above the BMP, so that "\ue0001" cannot be read as
          // U+E000 and a "1".
          AppendHex(line, code_point > 0xffff ? "\\U%08x" : "\\u%04x",
                    code_point);
        } else {
          line += text.substr(i, length);
        }
        i += length;
      }
      continue;
    }
    switch (c) {
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      case '\t':
        line += "\\t";
        break;
      case '\\':
        line += "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          AppendHex(line, "\\x%02x", byte);
        } else {
          line += c;
        }
    }
    ++i;
  }
  line += '\n';
  return line;
}

}  // namespace varnock
