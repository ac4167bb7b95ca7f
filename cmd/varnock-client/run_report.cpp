// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "run_report.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "write_until.h"

namespace varnock {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// How long after the expiry a report under way may still take, and how often
// the signal interrupts a write blocked until then. The program promises to
// end half a second after the expiry at the latest: the rest is the start-up
// before the timer is armed and a loaded machine's delays.
constexpr milliseconds kGrace{200};
constexpr milliseconds kTick{20};

std::int64_t Nanoseconds(RunReport::Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// Async-signal-safe, as the clock the deadline is on.
std::int64_t MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

timeval ToTimeval(microseconds us) {
  return {.tv_sec = static_cast<time_t>(us.count() / 1'000'000),
          .tv_usec = static_cast<suseconds_t>(us.count() % 1'000'000)};
}

// The real clock, write(2) and poll(2): async-signal-safe.
struct SystemIo {
  std::int64_t NowNs() const { return MonotonicNow(); }
  ssize_t Write(int fd, const char* data, std::size_t size) const {
    return write(fd, data, size);
  }
  void WaitWritable(int fd, int ms) const {
    pollfd room{.fd = fd, .events = POLLOUT, .revents = 0};
    poll(&room, 1, ms);
  }
};

int WriteBefore(int fd, std::string_view text, std::int64_t limit_ns) {
  SystemIo io;
  return WriteUntil(io, fd, text, limit_ns);
}

}  // namespace

std::atomic<RunReport::Shared*> RunReport::active_{nullptr};

RunReport::RunReport(Clock::time_point expiry, std::string line)
    : early_line_(std::move(line)) {
  shared_.expiry_ns = Nanoseconds(expiry.time_since_epoch());
  shared_.hard_end_ns = shared_.expiry_ns + Nanoseconds(kGrace);
  shared_.line = &early_line_;
  active_ = &shared_;

  struct sigaction action{};
  action.sa_handler = OnAlarm;
  // No SA_RESTART: the signal must end a write that blocks, which the
  // program then abandons. SA_NODEFER: it must also interrupt the handler's
  // own write, so that the hard end comes even then.
  action.sa_flags = SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  // A parent may leave it blocked, and the mask is inherited.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);

  // The interval timer rather than a POSIX timer: its signal is delivered
  // whatever RLIMIT_SIGPENDING allows, where timer_create fails with EAGAIN.
  // It counts CLOCK_MONOTONIC time, and never fires early.
  const auto left = std::chrono::ceil<microseconds>(expiry - Clock::now());
  itimerval when{};
  when.it_value = ToTimeval(std::max(left, microseconds(1)));
  when.it_interval = ToTimeval(kTick);
  setitimer(ITIMER_REAL, &when, nullptr);
  armed_ = true;
}

RunReport::~RunReport() { Disarm(); }

void RunReport::Prepared(std::string line) {
  prepared_line_ = std::move(line);
  shared_.line = &prepared_line_;
}

int RunReport::Write(int fd, std::string_view text, int status,
                     int done_status) {
  if (!shared_.report.BeginWrite(status, done_status)) {
    // The expiry writes its line and ends the process, maybe from another
    // thread.
    for (;;) pause();
  }
  const bool expired = MonotonicNow() >= shared_.expiry_ns;
  const int error =
      WriteBefore(fd, text, expired ? shared_.hard_end_ns : shared_.expiry_ns);
  shared_.report.EndWrite(error == 0);
  return error;
}

int RunReport::Finish(int status, int fd, std::string_view text) {
  static_cast<void>(Write(fd, text, status, status));
  Disarm();
  return status;
}

int RunReport::Answer(std::string_view text) {
  // Until the answer is whole, the run has failed.
  return Write(STDOUT_FILENO, text, 1, 0);
}

void RunReport::EndOutOfMemory() {
  static_cast<void>(Write(STDERR_FILENO, kOutOfMemoryLine, 1, 1));
  _exit(1);
}

void RunReport::Disarm() {
  if (!armed_) return;
  // A signal the timer raised just before it stopped may still be pending:
  // it stays blocked for the rest of the run, which is only its end, and a
  // handler that runs anyway (on another thread) finds no deadline.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
  const itimerval stop{};
  setitimer(ITIMER_REAL, &stop, nullptr);
  active_ = nullptr;
  armed_ = false;
}

// Only async-signal-safe calls: lock-free atomics, the clock, write(2),
// poll(2) and _exit(2).
void RunReport::OnAlarm(int) {
  const int saved_errno = errno;
  Shared* shared = active_;
  const std::int64_t now = MonotonicNow();
  // Not the deadline's: sent from outside before it.
  if (shared == nullptr || now < shared->expiry_ns) {
    errno = saved_errno;
    return;
  }
  if (shared->report.TakeForExpiry()) {
    WriteBefore(STDERR_FILENO, *shared->line.load(), shared->hard_end_ns);
    _exit(1);
  }
  if (now >= shared->hard_end_ns) {
    // While a write is in flight the program ends the run itself: the
    // write is whole, or it is abandoned at once, the time being past.
    if (const auto status = shared->report.HardEndStatus()) _exit(*status);
  }
  // The program is writing its report: this signal has interrupted a write
  // that blocked, and the program abandons it (Write()).
  errno = saved_errno;
}

}  // namespace varnock
