// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "expiry_exit.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>

namespace varnock {

ExpiryExit::ExpiryExit(std::chrono::steady_clock::time_point expiry,
                       std::string line)
    : early_line_(std::move(line)) {
  shared_.line = &early_line_;

  struct sigaction action {};
  action.sa_sigaction = OnExpiry;
  // SA_RESTART: a write the handler interrupts and returns to goes on.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGALRM, &action, nullptr) != 0) return;

  struct sigevent event {};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  event.sigev_value.sival_ptr = &shared_;
  if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
  armed_ = true;

  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      expiry.time_since_epoch());
  struct itimerspec when {};
  when.it_value.tv_sec = static_cast<time_t>(since_epoch.count() / 1000000000);
  when.it_value.tv_nsec = static_cast<long>(since_epoch.count() % 1000000000);
  // A zero time would disarm it: an expiry already past fires at once.
  if (when.it_value.tv_sec <= 0 && when.it_value.tv_nsec <= 0) {
    when.it_value.tv_nsec = 1;
  }
  if (timer_settime(timer_, TIMER_ABSTIME, &when, nullptr) != 0) Disarm();
}

ExpiryExit::~ExpiryExit() { Disarm(); }

void ExpiryExit::Prepared(std::string line) {
  prepared_line_ = std::move(line);
  shared_.line = &prepared_line_;
}

bool ExpiryExit::ClaimReport() {
  int unclaimed = kUnclaimed;
  return shared_.report.compare_exchange_strong(unclaimed, kByProgram) ||
         unclaimed == kByProgram;
}

void ExpiryExit::Disarm() {
  if (!armed_) return;
  // A signal the timer raised just before it was deleted may still be
  // pending, and its handler would read this object after it is gone: the
  // signal stays blocked for the rest of the run, which is only its end.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
  timer_delete(timer_);
  armed_ = false;
}

// Only async-signal-safe calls: lock-free atomics, write(2) and _exit(2).
void ExpiryExit::OnExpiry(int, siginfo_t* info, void*) {
  if (info == nullptr || info->si_code != SI_TIMER) return;
  auto* shared = static_cast<Shared*>(info->si_value.sival_ptr);
  int unclaimed = kUnclaimed;
  // The program is writing its own line, which says why it fails: let it.
  if (!shared->report.compare_exchange_strong(unclaimed, kByExpiry)) return;
  const std::string& line = *shared->line;
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n =
        write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  _exit(1);
}

}  // namespace varnock
