// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace varnock::e2e {
namespace {

TEST(RunProgramTest, PassesExactlyTheGivenEnvironment) {
  ProgramResult result = RunProgram(
      {.path = "/usr/bin/env", .argv = {"env"}, .env = {"A=1", "B=two words"}});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "A=1\nB=two words\n");
}

TEST(RunProgramTest, CapturesStreamsApartWithExitStatusAndArgv0) {
  ProgramResult result = RunProgram(
      {.path = "/bin/sh",
       .argv = {"sh", "-c", "printf 'to out'; printf 'to err' >&2; exit 3"}});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.out, "to out");
  EXPECT_EQ(result.err, "to err");
  EXPECT_FALSE(result.timed_out);
}

TEST(RunProgramTest, CapturesOutputLargerThanAPipe) {
  ProgramResult result =
      RunProgram({.path = "/bin/sh",
                  .argv = {"sh", "-c",
                           "i=0; while [ $i -lt 20000 ]; do echo 0123456789; "
                           "echo abcdefghij >&2; i=$((i+1)); done"}});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out.size(), 20000u * 11);
  EXPECT_EQ(result.err.size(), 20000u * 11);
}

TEST(RunProgramTest, KillsAChildThatOverstaysItsTimeout) {
  ProgramResult result =
      RunProgram({.path = "/bin/sleep",
                  .argv = {"sleep", "30"},
                  .timeout = std::chrono::milliseconds(200)});
  EXPECT_TRUE(result.timed_out);
  EXPECT_FALSE(result.exited);
  EXPECT_EQ(result.term_signal, SIGKILL);
  EXPECT_GE(result.elapsed_seconds(), 0.2);
  EXPECT_LT(result.elapsed_seconds(), 5.0);
}

TEST(RunProgramTest, SendsStandardOutputToAFileWhenAsked) {
  std::string path = ::testing::TempDir() + "run_program_test_out_" +
                     std::to_string(::getpid());
  ProgramResult result = RunProgram({.path = "/bin/sh",
                                     .argv = {"sh", "-c", "echo to file"},
                                     .stdout_path = path});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_EQ(content.str(), "to file\n");
  ::unlink(path.c_str());
}

TEST(RunProgramTest, CanGiveABrokenPipeAsStandardOutput) {
  ProgramResult result =
      RunProgram({.path = "/bin/sh",
                  .argv = {"sh", "-c", "sleep 0.1; echo lost"},
                  .stdout_broken_pipe = true});
  EXPECT_FALSE(result.exited);
  EXPECT_EQ(result.term_signal, SIGPIPE);
}

// The memory bounds of the hostile-peer tests rest on this figure.
TEST(RunProgramTest, ReportsTheChildsPeakResidentSize) {
  if (!kMemoryBoundsApply) GTEST_SKIP() << "peak sizes mean nothing here";
  // dd fills its one 64 MiB block from /dev/zero, so all of it is resident.
  ProgramResult big = RunProgram(
      {.path = "/bin/dd",
       .argv = {"dd", "if=/dev/zero", "of=/dev/null", "bs=64M", "count=1"}});
  ASSERT_EQ(big.exit_status, 0) << big.err;
  EXPECT_GE(big.max_rss_kib, 64 * 1024);

  // Neither the previous child's peak nor one this process reached earlier
  // is charged to the next child.
  {
    const std::vector<char> held(64 << 20, 1);
    ASSERT_EQ(std::count(held.begin(), held.end(), 1), 64 << 20);
  }
  ProgramResult small = RunProgram({.path = "/bin/true", .argv = {"true"}});
  ASSERT_EQ(small.exit_status, 0);
  EXPECT_GT(small.max_rss_kib, 0);
  EXPECT_LT(small.max_rss_kib, 32 * 1024);
}

TEST(RunProgramTest, ThrowsWhenTheProgramCannotStart) {
  EXPECT_THROW(RunProgram({.path = "/nonexistent/program", .argv = {"x"}}),
               std::runtime_error);
}

}  // namespace
}  // namespace varnock::e2e
