// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// A resolver that never answers cannot stretch a check past its five-second
// bound, whatever resolv.conf asks for. The program runs in a private
// network whose /etc/resolv.conf names only a DNS server there that reads
// every query and answers none.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/e2e/client_program.h"
#include "tests/e2e/dns_server.h"
#include "tests/e2e/private_network.h"
#include "tests/static/static_root.h"

namespace varnock::statics {
namespace {

struct ResolvCase {
  std::string name;
  std::string resolv_conf;
};

void PrintTo(const ResolvCase& c, std::ostream* os) { *os << c.name; }

class SilentDnsTest : public e2e::PrivateNetworkTest,
                      public testing::WithParamInterface<ResolvCase> {
 protected:
  e2e::NameFiles Files() const override {
    return {.resolv_conf = GetParam().resolv_conf};
  }
};

TEST_P(SilentDnsTest, CheckEndsWithinTheBound) {
  const e2e::DnsServer dns(e2e::DnsServer::Mode::kSilent);

  const auto result = e2e::RunClient(
      {.args = {"-endpoint", "http://silent-dns.varnock.example:8053"}});

  EXPECT_TRUE(e2e::FailedCheck(result));
  EXPECT_TRUE(e2e::FailureText(result).starts_with(
      "GET http://silent-dns.varnock.example:8053/health: "))
      << result.err;
  // The wait was for the resolver, and it ended with the bound.
  EXPECT_GT(dns.queries().size() + dns.tcp_connections(), 0u);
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
