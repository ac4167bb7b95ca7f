// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// An absolute expiry time for one check, which the owner may also release
// early. Bound to an HTTP exchange, it ends the exchange at the next step the
// library takes: libcurl's waits end at the expiry, but a call that blocks
// inside libcurl, the TLS library or the kernel (a FIFO or a hung network
// file named by the environment) is not interrupted, so a library caller
// gets no hard bound from it. The varnock-client program adds one: it ends
// the process at the expiry.
#pragma once

#include <atomic>
#include <chrono>
#include <string_view>

namespace varnock {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(Clock::time_point expiry) : expiry_(expiry) {}
  static Deadline After(Clock::duration d) {
    return Deadline(Clock::now() + d);
  }

  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  Clock::time_point expiry() const { return expiry_; }

  // Ends the deadline now; safe to call from another thread while an
  // exchange bound to it is running.
  void Release() { released_.store(true, std::memory_order_relaxed); }

  bool released() const { return released_.load(std::memory_order_relaxed); }
  bool expired() const { return Clock::now() >= expiry_; }
  bool done() const { return released() || expired(); }

  static constexpr std::string_view kReleased = "deadline released";
  static constexpr std::string_view kExceeded = "deadline exceeded";

  // Why the deadline is done; empty while it is not.
  std::string_view reason() const {
    if (released()) return kReleased;
    if (expired()) return kExceeded;
    return {};
  }

 private:
  Clock::time_point expiry_;
  std::atomic<bool> released_{false};
};

}  // namespace varnock
