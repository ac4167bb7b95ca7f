// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "cmd/varnock-client/failure_line.h"

#include <string>

#include <gtest/gtest.h>

namespace varnock {
namespace {

using namespace std::string_literals;

TEST(FailureLineTest, IsOnePrintableLine) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"varnock request rejected", "varnock request rejected"},
      {"", ""},
      {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"nul\0byte\x7f\x01\x1f"s, "nul\\x00byte\\x7f\\x01\\x1f"},
      // The backslash is doubled, so that "\n" above cannot be forged.
      {"C:\\dir\\n", "C:\\\\dir\\\\n"},
      // UTF-8 stays, but C1 controls (CSI U+009B, NEL U+0085) and the line
      // and paragraph separators do not.
      {"b\xc3\xbc"
       "cher \xe6\x97\xa5 \xf0\x9f\x98\x80",
       "b\xc3\xbc"
       "cher \xe6\x97\xa5 \xf0\x9f\x98\x80"},
      {"\xc2\x9b"
       "2J\xc2\x85\xe2\x80\xa8\xe2\x80\xa9",
       "\\u009b2J\\u0085\\u2028\\u2029"},
      // Bidirectional controls would make "x\u202egnp.exe" show as
      // "xexe.png".
      {"x\xe2\x80\xae"
       "gnp.exe \xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa6"
       "\xe2\x81\xa9",
       "x\\u202egnp.exe \\u061c\\u200e\\u200f\\u202a\\u2066\\u2069"},
      // Every other format character too: the joiners and the soft hyphen,
      // which this line once kept, and the tag characters above the BMP,
      // in the one long form (not "\ue0001", which reads as U+E000 and 1).
      {"a\xe2\x80\x8d"
       "b\xe2\x80\x8c"
       "c\xc2\xad"
       "d\xe2\x80\xa9\xe2\x81\xaa"
       "e\xf3\xa0\x80\x81"
       "1\xf3\xa0\x81\xbf",
       "a\\u200db\\u200cc\\u00add\\u2029\\u206ae\\U000e00011\\U000e007f"},
      // Neighbours of those that are no format characters stay: U+2010
      // (hyphen), U+2070 (superscript zero), U+E0100 (a variation selector).
      {"\xe2\x80\x90\xe2\x81\xb0\xf3\xa0\x84\x80",
       "\xe2\x80\x90\xe2\x81\xb0\xf3\xa0\x84\x80"},
      // Bytes that are not UTF-8 (a raw CSI among them) go as bytes.
      {"\x9b"
       "2J \xff \xc3 \xed\xa0\x80 \xc0\xaf",
       "\\x9b2J \\xff \\xc3 \\xed\\xa0\\x80 \\xc0\\xaf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(FailureLine(c.text), "Varnock check failed: " + c.shown + "\n");
  }
}

}  // namespace
}  // namespace varnock
