// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Who owns the run's one report, and the exit status should the deadline's
// hard end cut the run short, as one lock-free value shared between the
// program and its SIGALRM handler.
//
// States and the only transitions between them:
//
//   open ---Claim(s)---------------> claimed(s)       the program reports
//   open ---TakeForExpiry()--------> by-expiry        the deadline's line
//   claimed(s) ---Claim(s2)--------> claimed(s2)
//   claimed(s) ---BeginWrite(d)----> writing(s, d)    d: status once written
//   writing(s, d) ---EndWrite(true)--> claimed(d)
//   writing(s, d) ---EndWrite(false)-> claimed(s)
//   by-expiry ---Claim(s)----------> by-expiry        refused: false
//
// At the hard end the handler ends the process with HardEndStatus(): s when
// claimed, 1 when by-expiry, and nothing while writing: a write in flight
// is the program's to finish or abandon, which it does at once past the
// hard end. So an answer written whole always ends with its own status,
// even when the hard end falls between the write and the claim.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace varnock {

class ReportState {
 public:
  // Takes the report for the program, or changes its status; false when
  // the expiry has it.
  bool Claim(int status) {
    std::uint32_t now = value_.load();
    while (now != kByExpiry) {
      if (value_.compare_exchange_weak(now, Claimed(status))) return true;
    }
    return false;
  }

  // The expiry takes the report while no one has it.
  bool TakeForExpiry() {
    std::uint32_t open = kOpen;
    return value_.compare_exchange_strong(open, kByExpiry);
  }

  // The report is claimed; the write of a text that, once whole, ends the
  // run with `done_status` begins.
  // False unless the program has claimed the report.
  bool BeginWrite(int done_status) {
    std::uint32_t now = value_.load();
    while (now != kOpen && now != kByExpiry && (now & kWritingBit) == 0) {
      if (value_.compare_exchange_weak(now,
                                       Writing(StatusOf(now), done_status))) {
        return true;
      }
    }
    return false;
  }

  void EndWrite(bool complete) {
    const std::uint32_t now = value_.load();
    value_.store(Claimed(complete ? DoneOf(now) : StatusOf(now)));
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
  // Claimed: the status in the low byte; writing adds the bit and the
  // status once written in the next byte.
  static constexpr std::uint32_t kOpen = 0xffff'ffff;
  static constexpr std::uint32_t kByExpiry = 0xffff'fffe;
  static constexpr std::uint32_t kWritingBit = 0x1'0000;

  static std::uint32_t Claimed(int status) {
    return static_cast<std::uint32_t>(status) & 0xff;
  }
  static std::uint32_t Writing(int status, int done) {
    return Claimed(status) | (Claimed(done) << 8) | kWritingBit;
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
