// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// varnock-standin: a loopback stand-in for the Varnock control service that
// answers health checks and domain evaluations from a built-in policy.

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

#include "standin/options.h"
#include "standin/service.h"

namespace varnock::standin {
namespace {

// Requests are a few dozen bytes; anything far larger is not a client of ours.
constexpr std::size_t kMaxRequestBody = 64 * 1024;

int Run(const Options& options) {
  // Blocked before any thread exists, so that every server thread inherits
  // the mask and the signals are left for sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const Service service(options.service_key, std::chrono::steady_clock::now());
  httplib::Server server;
  server.set_payload_max_length(kMaxRequestBody);
  // stop() waits for idle kept-alive connections to time out; clients make
  // one request each, so a short wait costs them nothing and keeps SIGTERM
  // prompt.
  server.set_keep_alive_timeout(1);
  // The server's default options add SO_REUSEPORT, with which a second
  // stand-in would quietly share a port that one already listens on.
  server.set_socket_options([](socket_t sock) {
    const int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
  Attach(service, server);

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.host);
  } else if (!server.bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port < 0) {
    std::cerr << "varnock-standin: cannot listen on "
              << FormatAddress(options.host, options.port) << "\n";
    return 1;
  }
  std::cerr << "varnock-standin listening on "
            << FormatAddress(options.host, port) << std::endl;

  std::atomic<bool> listen_failed = false;
  std::thread listener([&server, &listen_failed] {
    if (!server.listen_after_bind()) {
      listen_failed = true;
      kill(getpid(), SIGTERM);  // wakes the sigwait below
    }
  });
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  // stop() does nothing until the accept loop has started, so a signal that
  // comes that early has to wait for it.
  while (!listen_failed && !server.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server.stop();
  listener.join();
  if (listen_failed) {
    std::cerr << "varnock-standin: the server stopped accepting connections\n";
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace varnock::standin

int main(int argc, char** argv) {
  using namespace varnock::standin;
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0),
                                           argv + argc);
  const char* env_key = std::getenv("VARNOCK_STANDIN_KEY");
  const ParsedOptions parsed =
      ParseOptions(args, env_key != nullptr ? env_key : "");
  if (!parsed.error.empty()) {
    std::cerr << "varnock-standin: " << parsed.error << "\n" << kUsage;
    return 2;
  }
  if (parsed.options.help) {
    std::cerr << kUsage;
    return 0;
  }
  return Run(parsed.options);
}
