// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Ends the process at the check's deadline, whatever is blocked then: in
// libcurl, in the TLS library reading a file named by the environment, in a
// system call, or in writing the run's one report (the answer, the failure
// line or the usage) to a stream nobody reads. The library only looks at its
// deadline between its own steps; this makes the five-second bound hold for
// the program as a whole, from its start.
//
// At the expiry SIGALRM, from an interval timer, either writes the prepared
// failure line and calls _exit(1) from its handler, or, when the program has
// claimed the report, interrupts the program's write, which Write() then
// abandons. The signal repeats every few milliseconds until the hard end,
// shortly after the expiry, when the handler ends the process with the
// report's status even if no line could be written.
//
// It cannot end an uninterruptible kernel wait (a hung network file system):
// the process then ends when the kernel returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnock {

class ExpiryExit {
 public:
  using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

  // Unblocks SIGALRM and arms the timer at `expiry`; `line` is written to
  // standard error at the expiry until Prepared() gives the one to write
  // instead. One per process: it owns SIGALRM and the real-time interval
  // timer.
  ExpiryExit(Clock::time_point expiry, std::string line);

  // The line to write from now on. Preparing it may itself block (starting
  // the TLS library reads its configuration), which is why the timer is
  // armed before, with a line that needs nothing prepared.
  void Prepared(std::string line);
  ~ExpiryExit();
  ExpiryExit(const ExpiryExit&) = delete;
  ExpiryExit& operator=(const ExpiryExit&) = delete;

  // Takes the run's one report for the program, or, taken already, changes
  // its status: the exit status should the hard end cut the run short from
  // now on. False when the expiry has taken the report (it writes the
  // prepared line and ends the process, maybe on another thread).
  bool ClaimReport(int status);

  // Writes `text` whole to `fd`, waiting while the stream is full, also when
  // a parent left it non-blocking, but not past the expiry (past the hard
  // end once the expiry has passed). 0 when written, else the errno value,
  // ETIMEDOUT when the time ran out. It never changes the stream's flags:
  // they are shared with the parent.
  int Write(int fd, std::string_view text) const;

  // The report is written: the timer stops, and its signal stays blocked
  // for the rest of the run.
  void Disarm();

 private:
  // What the signal handler reads, through the one pointer to it: a signal
  // from an interval timer carries no value.
  struct Shared {
    std::int64_t expiry_ns = 0;  // CLOCK_MONOTONIC, as the handler reads it
    std::int64_t hard_end_ns = 0;
    std::atomic<const std::string*> line{nullptr};
    // kUnclaimed, kByExpiry, or the program's exit status.
    std::atomic<int> report{kUnclaimed};
  };
  static constexpr int kUnclaimed = -1;
  static constexpr int kByExpiry = -2;
  static_assert(std::atomic<int>::is_always_lock_free);
  static_assert(std::atomic<const std::string*>::is_always_lock_free);

  static void OnAlarm(int signal);
  // The armed one's, for the handler.
  static std::atomic<Shared*> active_;

  const std::string early_line_;
  std::string prepared_line_;  // written once, before it is published
  Shared shared_;
  bool armed_ = false;
};

}  // namespace varnock
