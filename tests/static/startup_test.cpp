// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// What a check sets up before it talks: the static program starts OpenSSL,
// and reads its configuration, only for a TLS hop, and sets up the name
// resolver only when a name needs looking up, once. Seen from outside, as
// the files the program opens under strace; the patches to libcurl that do
// this (scripts/curl-patches/) fail these tests if they stop applying.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/test_server.h"
#include "tests/peers/certificates.h"
#include "tests/peers/temp_dir.h"
#include "tests/static/static_root.h"

namespace varnock::statics {
namespace {

constexpr char kStrace[] = "/usr/bin/strace";
constexpr char kResolvConf[] = "/etc/resolv.conf";
constexpr char kNsswitchConf[] = "/etc/nsswitch.conf";
constexpr char kSystemOpenSslConf[] = "/usr/lib/ssl/openssl.cnf";

struct Traced {
  e2e::ProgramResult result;
  std::string trace;  // strace's record of the file system calls

  // How many calls opened `path`, successfully or not.
  int Opens(const std::string& path) const {
    std::istringstream lines(trace);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("open") != std::string::npos &&
          line.find('"' + path + '"') != std::string::npos) {
        ++count;
      }
    }
    return count;
  }
};

class StartupTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kStrace)) {
      GTEST_SKIP() << "SKIPPED LOUDLY: " << kStrace
                   << " is missing (Debian package strace, installed by "
                      "scripts/setup.sh test); the start-up is not checked";
    }
  }

  // Runs `prefix` (a command that ends by running its last arguments, or
  // nothing) around strace around the program.
  Traced Trace(const std::vector<std::string>& args,
               const std::vector<std::string>& env,
               const std::vector<std::string>& prefix = {}) const {
    const std::string out = dir_.File("trace");
    std::vector<std::string> argv = prefix;
    for (const char* word : {kStrace, "-f", "-qq", "-e", "trace=%file", "-o"}) {
      argv.push_back(word);
    }
    argv.push_back(out);
    argv.push_back(e2e::ClientPath());
    argv.insert(argv.end(), args.begin(), args.end());
    Traced traced{e2e::RunProgram({.path = argv.front(),
                                   .argv = argv,
                                   .env = env,
                                   .timeout = std::chrono::seconds(20)}),
                  {}};
    if (std::filesystem::exists(out)) traced.trace = peers::ReadFile(out);
    return traced;
  }

  // OpenSSL's configuration, named by OPENSSL_CONF so that the test sees
  // exactly when it is read.
  std::string OpenSslConf() const {
    return dir_.Write("openssl.cnf", "# read by the TLS hops only\n");
  }

  peers::TempDir dir_;
};

struct PlainCase {
  std::string name;
  // The endpoint, given the test server's port.
  std::string (*endpoint)(uint16_t port);
  // The target of a redirect the server answers first with, if any.
  std::string (*redirect)(uint16_t port);
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class PlainStartupTest : public StartupTest,
                         public testing::WithParamInterface<PlainCase> {};

TEST_P(PlainStartupTest, StartsNeitherTlsNorTheResolver) {
  const PlainCase& c = GetParam();
  e2e::TestServer server(e2e::ReplyJson(e2e::kFullStatus));
  // The redirect's target names the server's port, known only now.
  std::optional<e2e::TestServer> redirecting;
  if (c.redirect != nullptr) {
    redirecting.emplace(e2e::Redirect(302, c.redirect(server.port())));
  }
  const uint16_t first = redirecting ? redirecting->port() : server.port();
  const std::string conf = OpenSslConf();
  const Traced traced =
      Trace({"-endpoint", c.endpoint(first)}, {"OPENSSL_CONF=" + conf});

  EXPECT_TRUE(e2e::Succeeded(traced.result, e2e::kFullStatusPrinted));
  ASSERT_NE(traced.trace.find("execve("), std::string::npos)
      << "strace recorded nothing: " << traced.trace;
  EXPECT_EQ(traced.Opens(conf), 0) << traced.trace;
  EXPECT_EQ(traced.Opens(kSystemOpenSslConf), 0) << traced.trace;
  EXPECT_EQ(traced.Opens(kResolvConf), 0) << traced.trace;
  EXPECT_EQ(traced.Opens(kNsswitchConf), 0) << traced.trace;
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, PlainStartupTest,
    testing::Values(
        PlainCase{"ip_address",
                  [](uint16_t port) {
                    return "http://127.0.0.1:" + std::to_string(port);
                  },
                  nullptr},
        PlainCase{"localhost",
                  [](uint16_t port) {
                    return "http://localhost:" + std::to_string(port);
                  },
                  nullptr},
        PlainCase{"redirect_to_localhost",
                  [](uint16_t port) {
                    return "http://127.0.0.1:" + std::to_string(port);
                  },
                  [](uint16_t port) {
                    return "http://localhost:" + std::to_string(port) +
                           "/health";
                  }}),
    [](const testing::TestParamInfo<PlainCase>& info) {
      return info.param.name;
    });

// The counterpart, without which the test above could pass on a trace that
// misses the configuration: a TLS hop reads it, once, also when it is a
// redirect's target. The server closes every connection at once, so the
// handshake fails after OpenSSL has started.
TEST_F(StartupTest, ATlsHopReadsTheOpenSslConfigurationOnce) {
  e2e::TestServer plain({e2e::CloseWithoutReply()},
                        e2e::ServerOptions{.read_requests = false});
  const std::string tls_url =
      "https://127.0.0.1:" + std::to_string(plain.port());
  e2e::TestServer redirecting(e2e::Redirect(302, tls_url + "/health"));
  const std::string conf = OpenSslConf();
  for (const std::string& endpoint : {tls_url, redirecting.url()}) {
    SCOPED_TRACE(endpoint);
    const Traced traced =
        Trace({"-endpoint", endpoint},
              {"OPENSSL_CONF=" + conf,
               "SSL_CERT_FILE=" + peers::SharedCertificates().ca_file()});
    EXPECT_TRUE(e2e::FailedCheck(traced.result));
    EXPECT_EQ(traced.Opens(conf), 1) << traced.trace;
    EXPECT_EQ(traced.Opens(kResolvConf), 0) << traced.trace;
  }
}

// A name that needs looking up sets the resolver up once. The name is in a
// private /etc/hosts, and the private resolv.conf names loopback only, so no
// query leaves the machine.
TEST_F(StartupTest, ANameLookupReadsTheResolverConfigurationOnce) {
  if (!IsRoot()) {
    GTEST_SKIP() << "SKIPPED LOUDLY: a private /etc/hosts needs a mount "
                    "namespace, which needs root; the resolver's set-up for "
                    "a name is not checked";
  }
  e2e::TestServer server(e2e::ReplyJson(e2e::kFullStatus));
  const std::string hosts =
      dir_.Write("hosts", "127.0.0.1 startup.varnock.test\n");
  const std::string resolv =
      dir_.Write("resolv.conf", "nameserver 127.0.0.1\n");
  const Traced traced =
      Trace({"-endpoint",
             "http://startup.varnock.test:" + std::to_string(server.port())},
            {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"},
            {"/usr/bin/unshare", "--mount", "--propagation", "private",
             "/bin/sh", "-c",
             "mount --bind \"$0\" /etc/hosts && mount --bind \"$1\" "
             "/etc/resolv.conf && shift && exec \"$@\"",
             hosts, resolv});

  EXPECT_TRUE(e2e::Succeeded(traced.result, e2e::kFullStatusPrinted));
  EXPECT_EQ(traced.Opens(kResolvConf), 1) << traced.trace;
  EXPECT_EQ(traced.Opens(kSystemOpenSslConf), 0) << traced.trace;
}

}  // namespace
}  // namespace varnock::statics
