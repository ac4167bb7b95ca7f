// A resolver that never answers cannot stretch a check past its five-second
// bound, whatever resolv.conf asks for. The DNS server here listens on the
// loopback port 53 over UDP and TCP, reads every query and answers none; the
// program runs in a private mount namespace whose /etc/resolv.conf names only
// that server, so no query leaves the machine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/unique_fd.h"
#include "tests/peers/temp_dir.h"
#include "tests/static/static_root.h"

namespace varnock::statics {
namespace {

using e2e::UniqueFd;

UniqueFd BoundSocket(int type) {
  UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  // Not for UDP: there it would let two servers share the port unnoticed.
  if (type == SOCK_STREAM) {
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) !=
      0) {
    throw std::runtime_error(std::string("cannot bind 127.0.0.1:53: ") +
                             std::strerror(errno));
  }
  if (type == SOCK_STREAM) ::listen(fd.get(), 16);
  return fd;
}

// Reads queries on 127.0.0.1:53 and never answers one.
class SilentDnsServer {
 public:
  SilentDnsServer()
      : udp_(BoundSocket(SOCK_DGRAM)), tcp_(BoundSocket(SOCK_STREAM)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    stop_read_.reset(fds[0]);
    stop_write_.reset(fds[1]);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SilentDnsServer() {
    stop_write_.reset();  // wakes the thread
    thread_.join();
  }
  SilentDnsServer(const SilentDnsServer&) = delete;
  SilentDnsServer& operator=(const SilentDnsServer&) = delete;

  int udp_queries() const { return udp_queries_; }
  int tcp_connections() const { return tcp_connections_; }

 private:
  void Serve() {
    std::vector<UniqueFd> connections;
    for (;;) {
      std::vector<pollfd> fds = {{stop_read_.get(), POLLIN, 0},
                                 {udp_.get(), POLLIN, 0},
                                 {tcp_.get(), POLLIN, 0}};
      for (const UniqueFd& c : connections) fds.push_back({c.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      char buffer[4096];
      if (fds[1].revents & POLLIN) {
        if (::recv(udp_.get(), buffer, sizeof buffer, 0) >= 0) ++udp_queries_;
      }
      if (fds[2].revents & POLLIN) {
        UniqueFd accepted(
            ::accept4(tcp_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (accepted.valid()) {
          ++tcp_connections_;
          connections.push_back(std::move(accepted));
        }
      }
      for (std::size_t i = 3; i < fds.size(); ++i) {
        // Read and drop; a closed connection is just left alone.
        if (fds[i].revents & POLLIN) {
          if (::recv(fds[i].fd, buffer, sizeof buffer, 0) <= 0) {
            connections[i - 3].reset(-1);
          }
        }
      }
      std::erase_if(connections, [](const UniqueFd& c) { return !c.valid(); });
    }
  }

  UniqueFd udp_;
  UniqueFd tcp_;
  UniqueFd stop_read_;
  UniqueFd stop_write_;
  std::atomic<int> udp_queries_{0};
  std::atomic<int> tcp_connections_{0};
  std::thread thread_;
};

struct ResolvCase {
  std::string name;
  std::string resolv_conf;
};

void PrintTo(const ResolvCase& c, std::ostream* os) { *os << c.name; }

class SilentDnsTest : public testing::TestWithParam<ResolvCase> {
 protected:
  void SetUp() override {
    if (!IsRoot()) {
      GTEST_SKIP() << "SKIPPED LOUDLY: a private mount namespace and port 53 "
                      "need root; run the tests as root to check the bound "
                      "against a silent DNS server";
    }
  }
};

TEST_P(SilentDnsTest, CheckEndsWithinTheBound) {
  const SilentDnsServer dns;
  const peers::TempDir dir;
  const std::string resolv = dir.Write("resolv.conf", GetParam().resolv_conf);

  // The bind mount is seen by the program alone and goes with it.
  const auto result = e2e::RunProgram(
      {.path = "/usr/bin/unshare",
       .argv = {"unshare", "--mount", "--propagation", "private", "/bin/sh",
                "-c",
                "mount --bind \"$0\" /etc/resolv.conf && exec \"$1\" "
                "-endpoint http://silent-dns.varnock.example:8053",
                resolv, e2e::ClientPath()},
       .env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"},
       .timeout = std::chrono::seconds(30)});

  EXPECT_TRUE(e2e::FailedCheck(result));
  EXPECT_TRUE(e2e::FailureText(result).starts_with(
      "GET http://silent-dns.varnock.example:8053/health: "))
      << result.err;
  // The wait was for the resolver, and it ended with the bound.
  EXPECT_GT(dns.udp_queries() + dns.tcp_connections(), 0);
  EXPECT_GE(result.elapsed_seconds(), 4.5);
  EXPECT_LE(result.elapsed_seconds(), 5.5);
}

INSTANTIATE_TEST_SUITE_P(
    ResolvConf, SilentDnsTest,
    testing::Values(ResolvCase{"Defaults", "nameserver 127.0.0.1\n"},
                    // Asks for a minute and a half of waiting.
                    ResolvCase{"LongTimeoutAndRetries",
                               "nameserver 127.0.0.1\n"
                               "options timeout:30 attempts:3\n"},
                    // Every search domain is one more silent query.
                    ResolvCase{"SearchDomains",
                               "nameserver 127.0.0.1\n"
                               "search a.example b.example c.example\n"
                               "options ndots:9 timeout:10\n"}),
    [](const testing::TestParamInfo<ResolvCase>& info) {
      return info.param.name;
    });

}  // namespace
}  // namespace varnock::statics
