// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "tests/e2e/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "client/unique_fd.h"
#include "tests/e2e/spawn.h"

namespace varnock::e2e {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Lowers this process's recorded peak resident size to its present size, so
// that a peak reached earlier by the test is not charged to the next child.
void ResetOwnPeakRss() {
  UniqueFd fd(::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC));
  if (fd.valid()) {
    [[maybe_unused]] ssize_t n = ::write(fd.get(), "5", 1);
  }
}

}  // namespace

ProgramResult RunProgram(const ProgramRun& run) {
  Pipe out = MakePipe();
  Pipe err = MakePipe();
  if (run.stdout_broken_pipe) out.read.reset();

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  if (run.stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(setup.actions(), run.stdout_fd,
                                     STDOUT_FILENO);
  } else if (run.stdout_path) {
    posix_spawn_file_actions_addopen(setup.actions(), STDOUT_FILENO,
                                     run.stdout_path->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else {
    posix_spawn_file_actions_adddup2(setup.actions(), out.write.get(),
                                     STDOUT_FILENO);
  }
  posix_spawn_file_actions_adddup2(
      setup.actions(), run.stderr_fd >= 0 ? run.stderr_fd : err.write.get(),
      STDERR_FILENO);
  for (int fd : run.closed_fds) {
    posix_spawn_file_actions_addclose(setup.actions(), fd);
  }
  // The child starts with default signal handling and only the given signals
  // blocked, whatever the test process has set up.
  sigset_t all, blocked;
  sigfillset(&all);
  sigemptyset(&blocked);
  for (int signal : run.blocked_signals) sigaddset(&blocked, signal);
  posix_spawnattr_setsigdefault(setup.attr(), &all);
  posix_spawnattr_setsigmask(setup.attr(), &blocked);
  posix_spawnattr_setflags(setup.attr(),
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv = CStrings(run.argv);
  std::vector<char*> envp = CStrings(run.env);

  ProgramResult result;
  ResetOwnPeakRss();
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + run.timeout;
  pid_t pid;
  int rc = posix_spawn(&pid, run.path.c_str(), setup.actions(), setup.attr(),
                       argv.data(), envp.data());
  if (rc != 0) {
    throw std::runtime_error("cannot start " + run.path + ": " +
                             std::strerror(rc));
  }
  out.write.reset();
  err.write.reset();
  if (run.stdout_path || run.stdout_broken_pipe || run.stdout_fd >= 0) {
    out.read.reset();
  }
  if (run.stderr_fd >= 0) err.read.reset();

  struct Stream {
    UniqueFd* fd;
    std::string* text;
  };
  Stream streams[] = {{&out.read, &result.out}, {&err.read, &result.err}};
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    Stream* polled[2];
    for (Stream& s : streams) {
      if (!s.fd->valid()) continue;
      fds[count] = {s.fd->get(), POLLIN, 0};
      polled[count++] = &s;
    }
    auto now = std::chrono::steady_clock::now();
    if (count == 0) {
      // Nothing captured: the timeout still holds until the child exits.
      siginfo_t info{};
      const int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info,
                              WEXITED | WNOHANG | WNOWAIT);
      if (result.timed_out || (rc != 0 && errno != EINTR) || info.si_pid != 0) {
        break;
      }
      if (now >= deadline) {
        ::kill(pid, SIGKILL);
        result.timed_out = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }

    int wait_ms = -1;
    if (!result.timed_out) {
      if (now >= deadline) {
        ::kill(pid, SIGKILL);
        result.timed_out = true;
      } else {
        wait_ms = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(deadline - now)
                .count());
      }
    }
    int ready = ::poll(fds, count, wait_ms);
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[16 * 1024];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        polled[i]->text->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        polled[i]->fd->reset();
      }
    }
  }

  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.elapsed = std::chrono::steady_clock::now() - start;
  result.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

void PrintTo(const ProgramResult& result, std::ostream* os) {
  *os << "{";
  if (result.exited) {
    *os << "exit status " << result.exit_status;
  } else {
    *os << "killed by signal " << result.term_signal;
  }
  if (result.timed_out) *os << " (timed out)";
  *os << " after " << result.elapsed_seconds() << " s, peak RSS "
      << result.max_rss_kib << " KiB; stdout: \"" << result.out
      << "\"; stderr: \"" << result.err << "\"}";
}

}  // namespace varnock::e2e
