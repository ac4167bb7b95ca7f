// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The library's one way of reading environment variables. Its rule: a
// variable set to the empty string means the same as an unset one, "no
// value"; where a variable has an upper-case and a lower-case form, the
// upper-case one wins whenever it has a value.
#pragma once

#include <string>
#include <string_view>

namespace varnock {

// The value of `name`, or "" when it is unset or empty.
std::string EnvironmentValue(std::string_view name);

// The value of `upper_name` (e.g. "HTTP_PROXY") or, when that has none, of
// the same name in lower case. When `chosen` is given, it is set to the name
// the value came from ("" when neither has one).
std::string EnvironmentValueEitherCase(std::string_view upper_name,
                                       std::string* chosen = nullptr);

}  // namespace varnock
