// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The one line that reports a failed check on standard error.
#pragma once

#include <string>
#include <string_view>

namespace varnock {

// "Varnock check failed: ", `text` made printable, and a line break. Other
// libraries' texts may quote their input whole, line breaks and terminal
// escapes included, so control characters (C0, DEL, C1), the Unicode line
// and paragraph separators, every format character (Unicode's category Cf:
// bidirectional controls, zero-width characters and joiners, the soft
// hyphen, tag characters, ...) and bytes that are not UTF-8 are written as
// escapes: \n \r \t, \xHH for other bytes below 0x80 and stray bytes,
// \uHHHH for characters from U+0080 to U+FFFF and \UHHHHHHHH above. A
// backslash is written twice, so that every escape reads back one way.
std::string FailureLine(std::string_view text);

}  // namespace varnock
