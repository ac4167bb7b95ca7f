// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// JSON string writing with the escaping both the request body and the
// program's output use: HTML-safe (<, >, & as \u003c, \u003e, \u0026),
// U+2028/U+2029 escaped, short escapes for \b \f \n \r \t, other control
// characters as \u00xx in lower case, invalid UTF-8 replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace varnock {

// Appends `text` to `out` as a quoted JSON string.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace varnock
