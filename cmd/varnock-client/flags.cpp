// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "flags.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace varnock {

namespace {

FlagParse Fail(std::string message) {
  FlagParse result;
  result.outcome = FlagParse::Outcome::kError;
  result.message = std::move(message);
  return result;
}

const FlagDef* FindDef(std::span<const FlagDef> defs, std::string_view name) {
  for (const FlagDef& def : defs) {
    if (def.name == name) return &def;
  }
  return nullptr;
}

}  // namespace

FlagParse ParseFlags(std::span<const FlagDef> defs,
                     std::span<const std::string_view> args) {
  FlagParse result;
  for (const FlagDef& def : defs) {
    result.values.insert_or_assign(std::string(def.name),
                                   std::string(def.default_value));
  }

  size_t i = 0;
  while (i < args.size()) {
    const std::string_view arg = args[i];
    // "-" alone and anything not starting with a dash are operands.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options and is consumed
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail("bad flag syntax: " + std::string(arg));
    }
    ++i;

    // The first "=" splits name and value; it cannot be the name's first byte.
    std::string_view value;
    bool has_value = false;
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }

    const FlagDef* def = FindDef(defs, name);
    if (def == nullptr) {
      if (name == "h" || name == "help") {
        FlagParse help;
        help.outcome = FlagParse::Outcome::kHelp;
        return help;
      }
      return Fail("flag provided but not defined: -" + std::string(name));
    }
    if (!has_value) {
      // The next argument is the value whatever it looks like.
      if (i == args.size()) {
        return Fail("flag needs an argument: -" + std::string(name));
      }
      value = args[i++];
    }
    result.values.insert_or_assign(std::string(name), std::string(value));
  }
  return result;
}

std::string Usage(std::string_view program, std::span<const FlagDef> defs) {
  std::vector<const FlagDef*> sorted;
  sorted.reserve(defs.size());
  for (const FlagDef& def : defs) sorted.push_back(&def);
  std::sort(
      sorted.begin(), sorted.end(),
      [](const FlagDef* a, const FlagDef* b) { return a->name < b->name; });

  std::string out = "Usage of ";
  out.append(program).append(":\n");
  for (const FlagDef* def : sorted) {
    out.append("  -").append(def->name).append(" string\n    \t");
    out.append(def->help);
    if (!def->default_value.empty()) {
      out.append(" (default \"").append(def->default_value).append("\")");
    }
    out.append("\n");
  }
  return out;
}

}  // namespace varnock
