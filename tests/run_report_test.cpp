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
  kBeginFailure,  // the program begins writing a failure line: status 1
  kBeginUsage,    // ... a usage error: status 2
  kBeginAnswer,   // ... the answer: 1 until it is whole, then 0
  kWhole,         // the write ends whole
  kCut,           // ... or is abandoned
  kExpiry,        // the handler at the expiry
};

struct StateCase {
  std::string name;
  std::vector<Step> steps;
  bool last_step_taken;                // what the last step returned
  std::optional<int> hard_end_status;  // none: the program ends the run
};

bool Apply(ReportState& state, Step step) {
  switch (step) {
    case Step::kBeginFailure:
      return state.BeginWrite(1, 1);
    case Step::kBeginUsage:
      return state.BeginWrite(2, 2);
    case Step::kBeginAnswer:
      return state.BeginWrite(1, 0);
    case Step::kWhole:
      state.EndWrite(true);
      return true;
    case Step::kCut:
      state.EndWrite(false);
      return true;
    case Step::kExpiry:
      return state.TakeForExpiry();
  }
  return false;
}

TEST(ReportStateTest, Transitions) {
  using enum Step;
  const StateCase cases[] = {
      {"nobody reported: the expiry's line, status 1", {}, true, 1},
      {"the expiry takes an open report", {kExpiry}, true, 1},
      {"the program cannot write what the expiry took",
       {kExpiry, kBeginFailure},
       false,
       1},
      // A report taken is a write under way: the hard end never finds one
      // taken with its text unwritten (it once ended such a run with
      // status 1 and no line).
      {"the expiry cannot take a report being written",
       {kBeginFailure, kExpiry},
       false,
       std::nullopt},
      {"while a failure line is written, the program ends the run",
       {kBeginFailure},
       true,
       std::nullopt},
      {"a usage error written", {kBeginUsage, kWhole}, true, 2},
      {"a failure line abandoned still fails", {kBeginFailure, kCut}, true, 1},
      {"while the answer is written, the program ends the run",
       {kBeginAnswer},
       true,
       std::nullopt},
      {"the hard end after a whole answer", {kBeginAnswer, kWhole}, true, 0},
      {"an answer cut short fails", {kBeginAnswer, kCut}, true, 1},
      {"after an answer cut short, its failure line",
       {kBeginAnswer, kCut, kBeginFailure, kWhole},
       true,
       1},
      {"the expiry cannot take a report once written",
       {kBeginAnswer, kWhole, kExpiry},
       false,
       0},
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
      // A program held up past its limit still reports: a stream with room
      // takes the line in one write.
      {"past the limit, whole in one write", {.chunk = 64}, 0, 0, "answer\n"},
      {"past the limit, one write only", {}, 0, ETIMEDOUT, "ans"},
      {"past the limit, no waiting for room",
       {.errors = {EAGAIN}},
       0,
       ETIMEDOUT,
       ""},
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
