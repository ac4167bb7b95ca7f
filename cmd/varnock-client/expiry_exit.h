// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Ends the process at the check's deadline, whatever is blocked then: in
// libcurl, in the TLS library reading a file named by the environment, or in
// a system call. The library only looks at its deadline between its own
// steps; this makes the five-second bound hold for the program as a whole.
// The failure line is prepared in advance, and a POSIX timer on the
// deadline's expiry writes it and calls _exit(1) from its signal handler.
//
// It cannot end an uninterruptible kernel wait (a hung network file system):
// the process then ends when the kernel returns.
#pragma once

#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <string>

namespace varnock {

class ExpiryExit {
 public:
  // Arms the timer at `expiry` (a steady_clock time, which is
  // CLOCK_MONOTONIC); `line` is written to standard error before the exit
  // until Prepared() gives the one to write instead. Without a timer
  // (timer_create failed) the library's own bound remains.
  ExpiryExit(std::chrono::steady_clock::time_point expiry, std::string line);

  // The line to write from now on. Preparing it may itself block (starting
  // the TLS library reads its configuration), which is why the timer is
  // armed before, with a line that needs nothing prepared.
  void Prepared(std::string line);
  ~ExpiryExit();
  ExpiryExit(const ExpiryExit&) = delete;
  ExpiryExit& operator=(const ExpiryExit&) = delete;

  // Takes the one failure line for the program, which then writes its own:
  // an expiry from now on lets that write finish and leaves the exit to the
  // program. False when the expiry has already taken it (it is writing the
  // prepared line on another thread and ends the process).
  bool ClaimReport();
  // The answer is written: the timer is deleted, and its signal blocked for
  // the rest of the run.
  void Disarm();

 private:
  // What the signal handler reads, through the timer's signal value.
  enum Report : int { kUnclaimed, kByExpiry, kByProgram };
  struct Shared {
    std::atomic<const std::string*> line{nullptr};
    // Lock-free, so that the signal handler may use it.
    std::atomic<int> report{kUnclaimed};
  };
  static_assert(std::atomic<int>::is_always_lock_free);
  static_assert(std::atomic<const std::string*>::is_always_lock_free);

  static void OnExpiry(int signal, siginfo_t* info, void* context);

  const std::string early_line_;
  std::string prepared_line_;  // written once, before it is published
  Shared shared_;
  timer_t timer_{};
  bool armed_ = false;
};

}  // namespace varnock
