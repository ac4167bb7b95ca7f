// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The program's option syntax: text-valued options written "-name value",
// "-name=value" or with two dashes, with the parser's exact messages and the
// usage text.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

namespace varnock {

struct FlagDef {
  std::string_view name;
  std::string_view default_value;
  std::string_view help;
};

struct FlagParse {
  enum class Outcome { kOk, kHelp, kError };
  Outcome outcome = Outcome::kOk;
  // Every defined option's value, defaults filled in (kOk only).
  std::map<std::string, std::string, std::less<>> values;
  // The parser's message line without a line break (kError only), e.g.
  // "flag provided but not defined: -x".
  std::string message;
};

// Parses `args`, the arguments after the program name.
FlagParse ParseFlags(std::span<const FlagDef> defs,
                     std::span<const std::string_view> args);

// "Usage of <program>:" and two lines per option, in byte order of the names,
// every line ending in a line break.
std::string Usage(std::string_view program, std::span<const FlagDef> defs);

}  // namespace varnock
