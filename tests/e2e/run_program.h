// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Runs an executable as a child process with an exact environment, captures
// its standard output and standard error apart, and guards it with a timeout.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace varnock::e2e {

struct ProgramRun {
  std::string path;               // the executable to start
  std::vector<std::string> argv;  // argv[0] included, passed as is
  // The child's whole environment, "NAME=value" each; nothing is inherited.
  std::vector<std::string> env;
  // Standard output goes to this file instead of being captured.
  std::optional<std::string> stdout_path;
  // Standard output is a pipe whose reading end is already closed.
  bool stdout_broken_pipe = false;
  // Descriptors the child gets as its standard output or standard error
  // instead of a captured pipe (-1: captured); the caller keeps them.
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Standard descriptors the child starts with closed, as a careless
  // supervisor may leave them.
  std::vector<int> closed_fds;
  // Signals the child inherits blocked in its signal mask.
  std::vector<int> blocked_signals;
  // The child is killed when it runs longer.
  std::chrono::milliseconds timeout{20000};
};

struct ProgramResult {
  bool exited = false;  // ended by exit(), so `exit_status` holds
  int exit_status = -1;
  int term_signal = 0;  // when killed by a signal
  bool timed_out = false;
  std::string out;
  std::string err;
  std::chrono::steady_clock::duration elapsed{};
  // The child's peak resident set size in KiB. Linux charges a spawned child
  // with its parent's resident memory up to the exec, so this is the greater
  // of the child's own peak and the test process's size when it started the
  // child: an upper bound, and exact while the test process stays small.
  long max_rss_kib = 0;

  double elapsed_seconds() const {
    return std::chrono::duration<double>(elapsed).count();
  }
};

// Whether peak sizes say anything about the program: sanitizer runtimes
// keep freed memory resident and add shadow memory of their own.
inline constexpr bool kMemoryBoundsApply = !VARNOCK_SANITIZED;

// Whether the program starts OpenSSL, and reads its configuration, only for a
// TLS hop (the static build's own libcurl) rather than at start-up.
inline constexpr bool kLazyTls = VARNOCK_LAZY_TLS;

// Throws std::runtime_error only if the child cannot be started at all.
ProgramResult RunProgram(const ProgramRun& run);

// Lets test failures show what the program did.
void PrintTo(const ProgramResult& result, std::ostream* os);

}  // namespace varnock::e2e
