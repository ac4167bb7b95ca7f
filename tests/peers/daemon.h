// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// A server program run for the length of a test: started in the background,
// waited for until its ports accept connections, stopped and reaped when its
// owner goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace varnock::peers {

// An IPv4 address in dotted form and a TCP port.
struct SocketAddress {
  std::string address;
  int port = 0;
};

// Whether a TCP connection to `target` is accepted now.
bool Accepts(const SocketAddress& target);

// The absolute path of an installed program, looked up in the usual system
// directories; throws std::runtime_error naming `package` when it is absent.
std::string InstalledProgram(std::string_view name, std::string_view package);

class Daemon {
 public:
  // Starts `argv` (argv[0] an absolute path) with `env` as its whole
  // environment and its standard output and error appended to `log_path`,
  // then waits up to five seconds until every address in `listening` accepts
  // a connection. Throws std::runtime_error, quoting the log, when the
  // program cannot start, exits, or does not listen in time.
  Daemon(std::vector<std::string> argv, std::vector<std::string> env,
         std::string log_path, std::vector<SocketAddress> listening);
  // Terminates the program (killing it if it lingers) and reaps it.
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

 private:
  void Stop();

  pid_t pid_ = -1;
};

}  // namespace varnock::peers
