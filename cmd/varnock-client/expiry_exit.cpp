// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "expiry_exit.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

std::int64_t Nanoseconds(ExpiryExit::Clock::duration d) {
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

// Writes `text` whole unless `limit_ns` passes first; 0 or the errno value,
// ETIMEDOUT for the limit. Async-signal-safe: write(2), poll(2) and the
// clock only.
int WriteUntil(int fd, std::string_view text, std::int64_t limit_ns) {
  while (!text.empty()) {
    const std::int64_t left_ns = limit_ns - MonotonicNow();
    if (left_ns <= 0) return ETIMEDOUT;
    const ssize_t n = write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      return EIO;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Non-blocking, as the parent left the stream: its flags are the
      // parent's too, so wait for room instead of changing them.
      pollfd room{.fd = fd, .events = POLLOUT, .revents = 0};
      poll(&room, 1, static_cast<int>((left_ns + 999'999) / 1'000'000));
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

}  // namespace

std::atomic<ExpiryExit::Shared*> ExpiryExit::active_{nullptr};

ExpiryExit::ExpiryExit(Clock::time_point expiry, std::string line)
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

ExpiryExit::~ExpiryExit() { Disarm(); }

void ExpiryExit::Prepared(std::string line) {
  prepared_line_ = std::move(line);
  shared_.line = &prepared_line_;
}

bool ExpiryExit::ClaimReport(int status) {
  int report = shared_.report;
  while (report != kByExpiry) {
    if (shared_.report.compare_exchange_weak(report, status)) return true;
  }
  return false;
}

int ExpiryExit::Write(int fd, std::string_view text) const {
  const bool expired = MonotonicNow() >= shared_.expiry_ns;
  return WriteUntil(fd, text,
                    expired ? shared_.hard_end_ns : shared_.expiry_ns);
}

void ExpiryExit::Disarm() {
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
void ExpiryExit::OnAlarm(int) {
  const int saved_errno = errno;
  Shared* shared = active_;
  const std::int64_t now = MonotonicNow();
  // Not the deadline's: sent from outside before it.
  if (shared == nullptr || now < shared->expiry_ns) {
    errno = saved_errno;
    return;
  }
  int report = kUnclaimed;
  if (shared->report.compare_exchange_strong(report, kByExpiry)) {
    WriteUntil(STDERR_FILENO, *shared->line.load(), shared->hard_end_ns);
    _exit(1);
  }
  if (now >= shared->hard_end_ns) _exit(report == kByExpiry ? 1 : report);
  // The program is writing its report: this signal has interrupted a write
  // that blocked, and the program abandons it (Write()).
  errno = saved_errno;
}

}  // namespace varnock
