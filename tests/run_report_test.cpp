// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/varnock-client/report_state.h"
#include "cmd/varnock-client/write_until.h"

namespace varnock {
namespace {

// One step of the run, by the program or by the signal handler.
enum class Step {
  kClaimFailed,    // the program claims, to end with 1
  kClaimBadUsage,  // ... with 2
  kExpiry,         // the handler at the expiry
  kBeginAnswer,    // the answer's write begins
  kWhole,          // ... and ends whole
  kCut,            // ... or is abandoned
};

struct StateCase {
  std::string name;
  std::vector<Step> steps;
  bool last_step_taken;                // what the last step returned
  std::optional<int> hard_end_status;  // none: the program ends the run
};

bool Apply(ReportState& state, Step step) {
  switch (step) {
    case Step::kClaimFailed:
      return state.Claim(1);
    case Step::kClaimBadUsage:
      return state.Claim(2);
    case Step::kExpiry:
      return state.TakeForExpiry();
    case Step::kBeginAnswer:
      return state.BeginWrite(0);
    case Step::kWhole:
      state.EndWrite(true);
      return true;
    case Step::kCut:
      state.EndWrite(false);
      return true;
  }
  return false;
}

TEST(ReportStateTest, Transitions) {
  using enum Step;
  const StateCase cases[] = {
      {"nobody claimed: the expiry's line, status 1", {}, true, 1},
      {"the expiry takes an open report", {kExpiry}, true, 1},
      {"the program cannot claim what the expiry took",
       {kExpiry, kClaimFailed},
       false,
       1},
      {"the expiry cannot take a claimed report",
       {kClaimBadUsage, kExpiry},
       false,
       2},
      {"a claim changes the status", {kClaimFailed, kClaimBadUsage}, true, 2},
      {"no write without a claim", {kBeginAnswer}, false, 1},
      {"while the answer is written, the program ends the run",
       {kClaimFailed, kBeginAnswer},
       true,
       std::nullopt},
      // The window that once ended a whole answer with status 1.
      {"the hard end between the write and the claim",
       {kClaimFailed, kBeginAnswer, kWhole},
       true,
       0},
      {"an answer cut short fails",
       {kClaimFailed, kBeginAnswer, kCut},
       true,
       1},
      {"the expiry cannot take a report being written",
       {kClaimFailed, kBeginAnswer, kExpiry},
       false,
       std::nullopt},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReportState state;
    bool taken = true;
    for (const Step step : c.steps) taken = Apply(state, step);
    EXPECT_EQ(taken, c.last_step_taken);
    EXPECT_EQ(state.HardEndStatus(), c.hard_end_status);
  }
}

// A writer that takes `chunk` bytes a call, or fails as told, on a clock
// that each call advances.
struct FakeIo {
  std::int64_t now = 0;
  std::int64_t step = 10;  // per call
  std::size_t chunk = 3;
  std::vector<int> errors;  // errno of each call to come, 0 for success
  std::string written;
  int waits = 0;

  std::int64_t NowNs() const { return now; }
  ssize_t Write(int, const char* data, std::size_t size) {
    now += step;
    if (!errors.empty()) {
      const int error = errors.front();
      errors.erase(errors.begin());
      if (error != 0) {
        errno = error;
        return -1;
      }
    }
    const std::size_t n = std::min(size, chunk);
    written.append(data, n);
    return static_cast<ssize_t>(n);
  }
  void WaitWritable(int, int) {
    ++waits;
    now += step;
  }
};

struct WriteCase {
  std::string name;
  FakeIo io;
  std::int64_t limit;
  int result;
  std::string written;
  int waits = 0;
};

TEST(WriteUntilTest, WritesWholeOrStops) {
  const WriteCase cases[] = {
      {"in pieces", {}, 1000, 0, "answer\n"},
      {"interrupted, then on", {.errors = {EINTR, EINTR}}, 1000, 0, "answer\n"},
      {"full, waits for room", {.errors = {EAGAIN}}, 1000, 0, "answer\n", 1},
      {"a closed pipe", {.errors = {0, EPIPE}}, 1000, EPIPE, "ans"},
      {"the limit passes between pieces", {}, 15, ETIMEDOUT, "answer"},
      {"the limit passed already", {}, 0, ETIMEDOUT, ""},
      {"interrupted past the limit", {.errors = {EINTR}}, 5, ETIMEDOUT, ""},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIo io = c.io;
    EXPECT_EQ(WriteUntil(io, 1, "answer\n", c.limit), c.result);
    EXPECT_EQ(io.written, c.written);
    EXPECT_EQ(io.waits, c.waits);
  }
}

}  // namespace
}  // namespace varnock
