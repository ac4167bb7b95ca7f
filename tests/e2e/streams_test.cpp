// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors
//
// The process's own edges: output streams that are full, non-blocking or
// limited in size, and a parent that leaves the deadline's signal blocked or
// its queue empty. Whatever they do, a run ends within the bound with its
// usual status and at most one report.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/unique_fd.h"
#include "tests/e2e/client_program.h"
#include "tests/e2e/reserved_port.h"
#include "tests/e2e/test_server.h"

namespace varnock::e2e {
namespace {

// The bound every run keeps from its start, whatever its outputs do.
constexpr double kDeadlineSeconds = 5.0;
// Sanitizer runtimes make the start, before the bound is armed, slower.
constexpr double kHardEndSeconds = VARNOCK_SANITIZED ? 6.0 : 5.5;
// Long enough to see a run that overstays the bound, short of ctest's.
constexpr std::chrono::milliseconds kGuard{10000};

struct TestPipe {
  UniqueFd read;
  UniqueFd write;
};

void SetNonBlocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  ASSERT_GE(flags, 0);
  ASSERT_EQ(::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK),
            0);
}

// A pipe; when `full`, its buffer is filled without blocking until EAGAIN,
// as a reader that has stalled leaves it. Its writing end is non-blocking
// only when `nonblocking`.
TestPipe MakePipe(bool full, bool nonblocking) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return {};
  }
  TestPipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  SetNonBlocking(pipe.write.get(), true);
  if (full) {
    const std::string block(64 * 1024, 'f');
    while (::write(pipe.write.get(), block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, EAGAIN);
  }
  SetNonBlocking(pipe.write.get(), nonblocking);
  return pipe;
}

// Reads a pipe slowly, at most 16 KiB every 100 ms, until its writers are
// gone.
class SlowReader {
 public:
  explicit SlowReader(UniqueFd fd)
      : fd_(std::move(fd)), thread_([this] { Run(); }) {}
  ~SlowReader() {
    if (thread_.joinable()) thread_.join();
  }
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;

  // Everything read, once every writing end is closed.
  std::string Take() {
    thread_.join();
    return text_;
  }

 private:
  void Run() {
    char buffer[16 * 1024];
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  UniqueFd fd_;
  std::string text_;
  std::thread thread_;
};

testing::AssertionResult EndedWithinTheBound(const ProgramResult& result,
                                             int status) {
  if (result.exited && result.exit_status == status &&
      result.elapsed_seconds() <= kHardEndSeconds) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "expected status " << status << " by " << kHardEndSeconds
         << " s, got " << testing::PrintToString(result);
}

// What the service is to a run.
enum class Peer { kNone, kRefusing, kSilent, kAnswering };

// A service of the kind `peer` for as long as it lives; url() is empty for
// kNone.
class PeerFor {
 public:
  explicit PeerFor(Peer peer) {
    switch (peer) {
      case Peer::kNone:
        break;
      case Peer::kRefusing:
        port_.emplace();
        url_ = "http://127.0.0.1:" + std::to_string(port_->port());
        break;
      case Peer::kSilent:
        server_.emplace(Hang());
        url_ = server_->url();
        break;
      case Peer::kAnswering:
        server_.emplace(ReplyJson(kFullStatus));
        url_ = server_->url();
        break;
    }
  }
  const std::string& url() const { return url_; }

 private:
  std::optional<ReservedPort> port_;
  std::optional<TestServer> server_;
  std::string url_;
};

struct BlockedErrorCase {
  std::string name;
  Peer peer;
  std::vector<std::string> args;  // after "-endpoint <url>" when there is one
  bool stdout_too;                // standard output is the same full pipe
  int status;
};

void PrintTo(const BlockedErrorCase& c, std::ostream* os) { *os << c.name; }

class BlockedErrorTest : public testing::TestWithParam<BlockedErrorCase> {};

// A standard error that is never read (a stalled log collector, a paused
// terminal) does not keep the process alive: the line that cannot be written
// is abandoned at the deadline, and the run keeps its status.
TEST_P(BlockedErrorTest, EndsWithinTheBoundWithItsStatus) {
  const BlockedErrorCase& c = GetParam();
  const PeerFor peer(c.peer);
  std::vector<std::string> args;
  if (!peer.url().empty()) args = {"-endpoint", peer.url()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  TestPipe blocked = MakePipe(/*full=*/true, /*nonblocking=*/false);

  ProgramResult result =
      RunClient({.args = args,
                 .stdout_fd = c.stdout_too ? blocked.write.get() : -1,
                 .stderr_fd = blocked.write.get(),
                 .timeout = kGuard});
  EXPECT_TRUE(EndedWithinTheBound(result, c.status));
  EXPECT_GE(result.elapsed_seconds(), kDeadlineSeconds - 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BlockedErrorTest,
    testing::Values(
        BlockedErrorCase{"RefusedCheck", Peer::kRefusing, {}, false, 1},
        // The deadline's own line is the one blocked.
        BlockedErrorCase{"SilentService", Peer::kSilent, {}, false, 1},
        BlockedErrorCase{"Help", Peer::kNone, {"-h"}, false, 0},
        BlockedErrorCase{"BadOption", Peer::kNone, {"-x"}, false, 2},
        BlockedErrorCase{"AnswerOnTheSamePipe", Peer::kAnswering, {}, true, 1}),
    [](const testing::TestParamInfo<BlockedErrorCase>& info) {
      return info.param.name;
    });

// An answer that cannot be written by the deadline is the run's one report
// cut short: the failure line says so, and names no request, for the request
// was answered.
TEST(AnswerWriteTest, BlockedStandardOutputFailsInWritingTheAnswer) {
  const PeerFor peer(Peer::kAnswering);
  TestPipe blocked = MakePipe(/*full=*/true, /*nonblocking=*/false);
  ProgramResult result = RunClient({.args = {"-endpoint", peer.url()},
                                    .stdout_fd = blocked.write.get(),
                                    .timeout = kGuard});
  EXPECT_TRUE(FailedCheck(result));
  EXPECT_EQ(FailureText(result), "writing standard output: deadline exceeded");
  EXPECT_TRUE(EndedWithinTheBound(result, 1));
}

// The deadline expiring once the answer is written, before the run has
// ended, leaves the answer the one report.
TEST(AnswerWriteTest, DeadlineAfterTheAnswerLeavesTheAnswer) {
  const PeerFor peer(Peer::kAnswering);
  ProgramResult result = RunClient({.args = {"-endpoint", peer.url()},
                                    .env = {"VARNOCK_TEST_HOLD_AFTER_ANSWER=1"},
                                    .hooked = true,
                                    .timeout = kGuard});
  EXPECT_TRUE(Succeeded(result, kFullStatusPrinted));
  EXPECT_GE(result.elapsed_seconds(), kDeadlineSeconds);
}

struct SignalCase {
  std::string name;
  std::vector<int> blocked_signals;
  std::vector<std::string> limits;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class DeadlineSignalTest : public testing::TestWithParam<SignalCase> {};

// The deadline holds whatever signal state the parent leaves: a FIFO as the
// TLS library's configuration blocks where only the deadline ends the run.
TEST_P(DeadlineSignalTest, StillEndsTheRunAtTheDeadline) {
  const SignalCase& c = GetParam();
  const PeerFor peer(Peer::kSilent);
  const std::string fifo = testing::TempDir() + "deadline_signal_conf_" +
                           std::to_string(::getpid()) + "_" + c.name;
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  std::string url = peer.url();
  url.replace(0, 4, "https");

  ProgramResult result = RunClient({.args = {"-endpoint", url},
                                    .env = {"OPENSSL_CONF=" + fifo},
                                    .blocked_signals = c.blocked_signals,
                                    .limits = c.limits,
                                    .timeout = kGuard});
  ::unlink(fifo.c_str());
  EXPECT_TRUE(FailedCheck(result));
  // The static program starts the TLS library at the TLS hop, the system
  // libcurl before any request.
  EXPECT_EQ(FailureText(result),
            kLazyTls ? "GET " + url + "/health: deadline exceeded"
                     : "deadline exceeded");
  EXPECT_TRUE(EndedWithinTheBound(result, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Parents, DeadlineSignalTest,
    testing::Values(SignalCase{"AlarmBlocked", {SIGALRM}, {}},
                    // No signal may be queued: a POSIX timer cannot be made.
                    SignalCase{"NoPendingSignals", {}, {"--sigpending=0"}}),
    [](const testing::TestParamInfo<SignalCase>& info) {
      return info.param.name;
    });

// A parent may leave O_NONBLOCK on a pipe it shares: the program waits for a
// slow reader rather than drop what it writes.
TEST(StreamTest, NonBlockingStandardOutputGetsTheWholeAnswer) {
  // 20,000 '<' print as 120,000 bytes: the pipe fills again and again.
  const std::string component(20000, '<');
  TestServer server(
      ReplyJson(R"({"ok":true,"component":")" + component + R"("})"));
  std::string printed = "{\n  \"ok\": true,\n  \"component\": \"";
  for (std::size_t i = 0; i < component.size(); ++i) printed += "\\u003c";
  printed += "\",\n  \"policy_version\": 0,\n  \"uptime_seconds\": 0\n}\n";

  TestPipe pipe = MakePipe(/*full=*/false, /*nonblocking=*/true);
  SlowReader reader(std::move(pipe.read));
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()},
                                    .stdout_fd = pipe.write.get(),
                                    .timeout = kGuard});
  pipe.write.reset();
  EXPECT_TRUE(EndedWithinTheBound(result, 0));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(reader.Take(), printed);
}

TEST(StreamTest, NonBlockingStandardErrorGetsTheFailureLine) {
  const PeerFor peer(Peer::kRefusing);
  TestPipe pipe = MakePipe(/*full=*/true, /*nonblocking=*/true);
  SlowReader reader(std::move(pipe.read));
  ProgramResult result = RunClient({.args = {"-endpoint", peer.url()},
                                    .stderr_fd = pipe.write.get(),
                                    .timeout = kGuard});
  pipe.write.reset();
  EXPECT_TRUE(EndedWithinTheBound(result, 1));
  const std::string err = reader.Take();
  const std::size_t line = err.find(kFailurePrefix);
  ASSERT_NE(line, std::string::npos) << err.size() << " bytes read";
  const std::string reported = err.substr(line);
  EXPECT_TRUE(reported.starts_with(std::string(kFailurePrefix) + "GET " +
                                   peer.url() + "/health: Failed to connect"))
      << reported;
  EXPECT_EQ(reported.find('\n'), reported.size() - 1) << reported;
}

// A file size limit is a failed write like a full disk, not a signal death.
TEST(StreamTest, FileSizeLimitFailsTheCheck) {
  const PeerFor peer(Peer::kAnswering);
  const std::string path =
      testing::TempDir() + "file_size_limit_out_" + std::to_string(::getpid());
  ProgramResult result = RunClient({.args = {"-endpoint", peer.url()},
                                    .stdout_path = path,
                                    .limits = {"--fsize=40"}});
  ::unlink(path.c_str());
  EXPECT_TRUE(FailedCheck(result));
  EXPECT_EQ(FailureText(result), "writing standard output: File too large");
}

// A service that answers `reply` (none when empty) to the first request, and
// keeps everything the program sends over the connection.
class RecordingService {
 public:
  explicit RecordingService(std::string reply)
      : server_({[this, reply](Connection& c, const RecordedRequest&) {
                  std::string received = c.Receive("\r\n\r\n");
                  if (!reply.empty()) c.Send(reply);
                  received += c.Receive();
                  sent_.set_value(received);
                }},
                ServerOptions{.read_requests = false}) {}

  std::string url() const { return server_.url(); }
  // Once the program has closed the connection.
  std::string Received() {
    std::future<std::string> sent = sent_.get_future();
    if (sent.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      return "(the connection is still open)";
    }
    return sent.get();
  }

 private:
  std::promise<std::string> sent_;
  TestServer server_;  // last: its handlers use sent_
};

// Started with standard output and error closed, the program must not take
// the service's connection for either: neither its failure line nor its
// answer may go into it, and an answer that cannot be written fails.
TEST(StreamTest, ClosedStandardStreamsAreNeverTheConnection) {
  // Which descriptor the connection would take depends on what libcurl
  // opens before it (an eventfd, or a socket pair): closing standard input
  // too covers both.
  for (const std::vector<int>& closed :
       {std::vector<int>{1, 2}, std::vector<int>{0, 1, 2}}) {
    SCOPED_TRACE("a silent service, closed: " + testing::PrintToString(closed));
    RecordingService service("");
    ProgramResult result = RunClient({.args = {"-endpoint", service.url()},
                                      .closed_fds = closed,
                                      .timeout = kGuard});
    EXPECT_TRUE(EndedWithinTheBound(result, 1));
    const std::string received = service.Received();
    EXPECT_TRUE(received.starts_with("GET /health HTTP/1.1\r\n")) << received;
    EXPECT_TRUE(received.ends_with("\r\n\r\n")) << received;
    EXPECT_EQ(received.find("Varnock"), std::string::npos) << received;
  }
  {
    SCOPED_TRACE("an answer, standard output closed");
    RecordingService service(
        "HTTP/1.1 200 OK\r\nContent-Length: " +
        std::to_string(std::string_view(kFullStatus).size()) + "\r\n\r\n" +
        kFullStatus);
    ProgramResult result = RunClient({.args = {"-endpoint", service.url()},
                                      .closed_fds = {1},
                                      .timeout = kGuard});
    EXPECT_TRUE(FailedCheck(result));
    EXPECT_EQ(FailureText(result),
              "writing standard output: Bad file descriptor");
    const std::string received = service.Received();
    EXPECT_TRUE(received.ends_with("\r\n\r\n")) << received;
    EXPECT_EQ(received.find("policy_version"), std::string::npos) << received;
  }
}

}  // namespace
}  // namespace varnock::e2e
