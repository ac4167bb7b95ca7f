// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "tests/peers/daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include "client/unique_fd.h"
#include "tests/e2e/spawn.h"
#include "tests/peers/temp_dir.h"

namespace varnock::peers {
namespace {

using Clock = std::chrono::steady_clock;

// Generous: on a busy machine a daemon may be slow to listen, and a fixture
// that gives up early fails a test that says nothing of the program.
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kStopTimeout = std::chrono::seconds(2);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

sockaddr_in ToSockaddr(const SocketAddress& target) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(target.port));
  if (::inet_pton(AF_INET, target.address.c_str(), &addr.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + target.address);
  }
  return addr;
}

}  // namespace

bool Accepts(const SocketAddress& target) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in addr = ToSockaddr(target);
  return fd.valid() &&
         ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr),
                   sizeof addr) == 0;
}

std::string InstalledProgram(std::string_view name, std::string_view package) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin",
                          "/usr/local/sbin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/" + std::string(name);
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  throw std::runtime_error(std::string(name) +
                           " is not installed; it comes with the Debian "
                           "package " +
                           std::string(package));
}

Daemon::Daemon(std::vector<std::string> argv, std::vector<std::string> env,
               std::string log_path, std::vector<SocketAddress> listening) {
  e2e::SpawnSetup setup;
  posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(setup.actions(), STDOUT_FILENO,
                                   log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(setup.actions(), STDOUT_FILENO,
                                   STDERR_FILENO);
  // Default signal handling and nothing blocked, whatever the test process
  // has set up, so that SIGTERM stops it.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(setup.attr(), &none);
  posix_spawnattr_setsigdefault(setup.attr(), &all);
  posix_spawnattr_setflags(setup.attr(),
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> c_argv = e2e::CStrings(argv);
  std::vector<char*> c_env = e2e::CStrings(env);
  const int rc = ::posix_spawn(&pid_, argv.at(0).c_str(), setup.actions(),
                               setup.attr(), c_argv.data(), c_env.data());
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0]);
  }

  const auto give_up = Clock::now() + kStartTimeout;
  for (const SocketAddress& target : listening) {
    while (!Accepts(target)) {
      int status = 0;
      const bool exited = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (exited) pid_ = -1;
      if (exited || Clock::now() >= give_up) {
        Stop();
        throw std::runtime_error(
            argv[0] +
            (exited ? " exited before listening" : " did not listen") + " on " +
            target.address + ":" + std::to_string(target.port) +
            "; its output:\n" + ReadFile(log_path));
      }
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  // A program that failed at once may have left another one's listener
  // answering on its port.
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    throw std::runtime_error(argv[0] + " exited after starting; its output:\n" +
                             ReadFile(log_path));
  }
}

Daemon::~Daemon() { Stop(); }

void Daemon::Stop() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  const auto give_up = Clock::now() + kStopTimeout;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() >= give_up) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  pid_ = -1;
}

}  // namespace varnock::peers
