// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The built varnock-client program as the end-to-end tests see it: how to run
// it, and the texts and exit statuses that it fixes.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/run_program.h"

namespace varnock::e2e {

inline constexpr std::string_view kFailurePrefix = "Varnock check failed: ";
inline constexpr std::string_view kRejected =
    "Varnock check failed: varnock request rejected\n";
inline constexpr std::string_view kDefaultAlias = "j1.local-check";
// A health reply with every field set, and how the program prints it.
inline constexpr char kFullStatus[] =
    R"({"ok":true,"component":"c","policy_version":7,"uptime_seconds":12})";
inline constexpr char kFullStatusPrinted[] =
    "{\n"
    "  \"ok\": true,\n"
    "  \"component\": \"c\",\n"
    "  \"policy_version\": 7,\n"
    "  \"uptime_seconds\": 12\n"
    "}\n";
// The program's peak resident size stays below this in every check,
// whatever the peer sends (KiB, as ProgramResult::max_rss_kib).
inline constexpr long kMaxRssKib = 32 * 1024;

std::string ClientPath();
// The same program built with its test hooks (cmd/varnock-client/main.cpp).
std::string HookedClientPath();

// The usage text for the program invoked as `argv0`.
std::string Usage(std::string_view argv0);

struct ClientRun {
  std::vector<std::string> args;     // after argv[0]
  std::vector<std::string> env;      // the whole environment, "NAME=value"
  std::optional<std::string> argv0;  // default: the program's path
  std::optional<std::string> stdout_path;
  bool stdout_broken_pipe = false;
  int stdout_fd = -1;  // as ProgramRun's
  int stderr_fd = -1;
  std::vector<int> closed_fds;  // as ProgramRun's
  std::vector<int> blocked_signals;
  // Resource limits as prlimit(1) options ("--sigpending=0"): prlimit sets
  // them on itself and then execs the program, argv[0] being its path.
  std::vector<std::string> limits;
  bool hooked = false;  // runs HookedClientPath()
  std::chrono::milliseconds timeout{20000};
};

ProgramResult RunClient(const ClientRun& run);

// Exit status 0 with `out` exactly on standard output and nothing on standard
// error.
testing::AssertionResult Succeeded(const ProgramResult& result,
                                   std::string_view out);

// Exit status 1, nothing on standard output, and on standard error exactly one
// line: "Varnock check failed: " and a non-empty text.
testing::AssertionResult FailedCheck(const ProgramResult& result);

// The error text of a failure line, without the prefix and the line break.
std::string FailureText(const ProgramResult& result);

// A reply body and what the program must make of it: `printed` on standard
// output, or, when that is empty, a failed check whose text is `error`.
struct ReplyCase {
  std::string name;
  std::string body;
  std::string printed;
  std::string error;
};

// Whether `result` is what `c` asks for.
testing::AssertionResult MadeOf(const ProgramResult& result,
                                const ReplyCase& c);

}  // namespace varnock::e2e
