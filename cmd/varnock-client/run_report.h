// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The run's one report, whatever it is (the answer, a failure line, the
// usage, the deadline's line, the out-of-memory line), and the deadline's
// end of the process: whatever is blocked at the expiry (libcurl, the TLS
// library reading a file the environment names, a system call, writing the
// report to a stream nobody reads), the run ends. The library only looks at
// its deadline between its own steps; this makes the five-second bound hold
// for the program as a whole, from its start.
//
// Who owns the report, and the status at the hard end, is a ReportState
// (report_state.h, where the transitions are written). At the expiry
// SIGALRM, from an interval timer, either takes the report and writes the
// prepared line and calls _exit(1) from its handler, or, when the program
// has claimed it, interrupts the program's write, which the program then
// abandons. The signal repeats every few milliseconds until the hard end,
// shortly after the expiry, when the handler ends the process with the
// report's status, unless a write is in flight: the program finishes or
// abandons that one itself, at once.
//
// It cannot end an uninterruptible kernel wait (a hung network file system):
// the process then ends when the kernel returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "report_state.h"

namespace varnock {

// The out-of-memory end's line, prepared in full: memory may not allow
// making it when it is needed. Its words are the cause table's.
inline constexpr std::string_view kOutOfMemoryLine =
    "Varnock check failed: out of memory\n";

class RunReport {
 public:
  using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

  // Unblocks SIGALRM and arms the timer at `expiry`; `line` is written to
  // standard error at the expiry until Prepared() gives the one to write
  // instead. One per process: it owns SIGALRM and the real-time interval
  // timer.
  RunReport(Clock::time_point expiry, std::string line);

  // The line to write from now on. Preparing it may itself block (starting
  // the TLS library reads its configuration), which is why the timer is
  // armed before, with a line that needs nothing prepared.
  void Prepared(std::string line);
  ~RunReport();
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;

  // Ends the run with `text` on `fd` and `status`: the report is the
  // program's from here, or, taken by the expiry, this waits for the end
  // the expiry makes. A stream that takes no text by the deadline does not
  // hold the run: the text is abandoned, and the status stays.
  int Finish(int status, int fd, std::string_view text);

  // Writes the answer to standard output; the run ends with status 0 once
  // it is written whole, and 1 until then, whenever the hard end comes.
  // 0 when written, else the errno value, ETIMEDOUT when the time ran out
  // (then the program reports the failure with Finish()).
  int Answer(std::string_view text);

  // The out-of-memory end: kOutOfMemoryLine and status 1. Allocates
  // nothing, so that it serves where an exception cannot be made.
  [[noreturn]] void EndOutOfMemory();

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
    ReportState report;
  };
  static_assert(std::atomic<const std::string*>::is_always_lock_free);

  // Takes the report for the program and writes `text` whole to `fd`
  // unless the time runs out (the expiry, or the hard end once the expiry
  // has passed); the run's status is `status` until the text is whole and
  // `done_status` once it is. Returns only if the expiry had not taken the
  // report.
  int Write(int fd, std::string_view text, int status, int done_status);

  static void OnAlarm(int signal);
  // The armed one's, for the handler.
  static std::atomic<Shared*> active_;

  const std::string early_line_;
  std::string prepared_line_;  // written once, before it is published
  Shared shared_;
  bool armed_ = false;
};

}  // namespace varnock
