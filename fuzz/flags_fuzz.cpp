// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Arbitrary command lines for the program's option parser: the input's
// NUL-separated pieces are argument zero and the arguments after it. The
// parser's outcome must match a plain model of the option syntax written
// here, and its messages must be the ones users and scripts know.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/varnock-client/flags.h"
#include "cmd/varnock-client/program_flags.h"

namespace {

// The program's options, as cmd/varnock-client/main.cpp registers them.

constexpr std::string_view kUsageBody =
    "  -alias string\n"
    "    \trotating journey alias (default \"j1.local-check\")\n"
    "  -domain string\n"
    "    \toptional domain policy check\n"
    "  -endpoint string\n"
    "    \tVarnock control endpoint (default \"http://127.0.0.1:8053\")\n";

constexpr std::string_view kUndefined = "flag provided but not defined: -";
constexpr std::string_view kNeedsArgument = "flag needs an argument: -";
constexpr std::string_view kBadSyntax = "bad flag syntax: ";

void Check(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %.*s\n",
               static_cast<int>(what.size()), what.data());
  std::abort();
}

bool IsDefined(std::string_view name) {
  for (const varnock::FlagDef& def : varnock::kProgramFlags) {
    if (def.name == name) return true;
  }
  return false;
}

// The option syntax, read argument by argument.
varnock::FlagParse Model(const std::vector<std::string_view>& args) {
  varnock::FlagParse result;
  result.values = {{"endpoint", "http://127.0.0.1:8053"},
                   {"domain", ""},
                   {"alias", "j1.local-check"}};
  auto fail = [](std::string message) {
    varnock::FlagParse error;
    error.outcome = varnock::FlagParse::Outcome::kError;
    error.message = std::move(message);
    return error;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg.front() != '-') break;
    const std::string_view body = arg.substr(arg.starts_with("--") ? 2 : 1);
    if (body.front() == '-' || body.front() == '=') {
      return fail(std::string(kBadSyntax) + std::string(arg));
    }
    const std::size_t eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    if (!IsDefined(name)) {
      if (name == "h" || name == "help") {
        varnock::FlagParse help;
        help.outcome = varnock::FlagParse::Outcome::kHelp;
        return help;
      }
      return fail(std::string(kUndefined) + std::string(name));
    }
    if (eq != std::string_view::npos) {
      result.values[std::string(name)] = std::string(body.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      result.values[std::string(name)] = std::string(args[++i]);
    } else {
      return fail(std::string(kNeedsArgument) + std::string(name));
    }
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // "a\0b" is {"a", "b"}; "a\0" is {"a", ""}: empty arguments are real too.
  std::vector<std::string_view> argv;
  if (!input.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t nul = input.find('\0', start);
      argv.push_back(input.substr(start, nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
  }
  const std::string_view program = argv.empty() ? "varnock-client" : argv[0];
  const std::vector<std::string_view> args(
      argv.begin() + (argv.empty() ? 0 : 1), argv.end());

  const varnock::FlagParse got =
      varnock::ParseFlags(varnock::kProgramFlags, args);
  using Outcome = varnock::FlagParse::Outcome;
  switch (got.outcome) {
    case Outcome::kOk:
      Check(got.values.size() == 3 && got.values.contains("endpoint") &&
                got.values.contains("domain") && got.values.contains("alias"),
            "kOk without exactly the three options");
      break;
    case Outcome::kError:
      Check(got.message.starts_with(kUndefined) ||
                got.message.starts_with(kNeedsArgument) ||
                got.message.starts_with(kBadSyntax),
            "unknown error message");
      break;
    case Outcome::kHelp:
      break;
  }

  const varnock::FlagParse want = Model(args);
  Check(got.outcome == want.outcome, "outcome differs from the model");
  if (want.outcome == Outcome::kOk) {
    Check(got.values == want.values, "values differ from the model");
  }
  if (want.outcome == Outcome::kError) {
    Check(got.message == want.message, "message differs from the model");
  }

  const std::string usage = varnock::Usage(program, varnock::kProgramFlags);
  Check(usage == "Usage of " + std::string(program) + ":\n" +
                     std::string(kUsageBody),
        "usage text");
  return 0;
}
