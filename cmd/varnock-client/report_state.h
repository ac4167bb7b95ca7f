// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Who owns the run's one report, and the exit status should the deadline's
// hard end cut the run short, as one lock-free value shared between the
// program and its SIGALRM handler.
//
// States and the only transitions between them:
//
//   open ---BeginWrite(s, d)-------> writing(s, d)    the program reports:
//   done(s) ---BeginWrite(s2, d)---> writing(s2, d)   s until its text is
//                                                     whole, d once it is
//   open ---TakeForExpiry()--------> by-expiry        the deadline's line
//   writing(s, d) ---EndWrite(true)--> done(d)
//   writing(s, d) ---EndWrite(false)-> done(s)
//   by-expiry ---BeginWrite(s, d)--> by-expiry        refused: false
//
// At the hard end the handler ends the process with HardEndStatus(): s when
// done, 1 when by-expiry or open, and nothing while writing: a write in
// flight is the program's to finish or abandon, which it does at once past
// the hard end. The program takes the report and begins its write in one
// step, so the hard end never finds a report taken and its text unwritten:
// an answer written whole ends with its own status, and a failure with its
// line.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace varnock {

class ReportState {
 public:
  // The expiry takes the report while no one has it.
  bool TakeForExpiry() {
    std::uint32_t open = kOpen;
    return value_.compare_exchange_strong(open, kByExpiry);
  }

  // The program takes the report and begins writing a text that ends the
  // run with `status` until it is whole, and with `done_status` once it
  // is; false when the expiry has the report.
  bool BeginWrite(int status, int done_status) {
    std::uint32_t now = value_.load();
    while (now != kByExpiry) {
      if (value_.compare_exchange_weak(now, Writing(status, done_status))) {
        return true;
      }
    }
    return false;
  }

  void EndWrite(bool complete) {
    const std::uint32_t now = value_.load();
    value_.store(Done(complete ? DoneOf(now) : StatusOf(now)));
  }

  // The status to end with at the hard end; none while a write is under way.
  std::optional<int> HardEndStatus() const {
    const std::uint32_t now = value_.load();
    if (now == kByExpiry || now == kOpen) return 1;
    if ((now & kWritingBit) != 0) return std::nullopt;
    return StatusOf(now);
  }

  bool open() const { return value_.load() == kOpen; }
  bool by_expiry() const { return value_.load() == kByExpiry; }

 private:
  // Done: the status in the low byte; writing adds the bit and the status
  // once written in the next byte.
  static constexpr std::uint32_t kOpen = 0xffff'ffff;
  static constexpr std::uint32_t kByExpiry = 0xffff'fffe;
  static constexpr std::uint32_t kWritingBit = 0x1'0000;

  static std::uint32_t Done(int status) {
    return static_cast<std::uint32_t>(status) & 0xff;
  }
  static std::uint32_t Writing(int status, int done) {
    return Done(status) | (Done(done) << 8) | kWritingBit;
  }
  static int StatusOf(std::uint32_t value) {
    return static_cast<int>(value & 0xff);
  }
  static int DoneOf(std::uint32_t value) {
    return static_cast<int>((value >> 8) & 0xff);
  }

  std::atomic<std::uint32_t> value_{kOpen};
  static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
};

}  // namespace varnock
