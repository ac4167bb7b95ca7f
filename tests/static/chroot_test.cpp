// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The program is one static executable: it has no program interpreter and no
// dynamic section, and copied alone into an empty root it checks a loopback
// server, reaching it by address, by a name from /etc/hosts, and by
// localhost. Names are resolved without the C library's NSS modules, which
// the empty root does not have. Each run is in a private network, where the
// DNS server on loopback is the test's.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/dns_server.h"
#include "tests/e2e/private_network.h"
#include "tests/e2e/test_server.h"
#include "tests/static/static_root.h"

namespace varnock::statics {
namespace {

using e2e::FailedCheck;
using e2e::kFullStatus;
using e2e::kFullStatusPrinted;
using e2e::Succeeded;

// The types of the program's ELF program headers.
std::vector<Elf64_Word> SegmentTypes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr header{};
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  std::vector<Elf64_Word> types;
  for (int i = 0; in && i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    in.seekg(header.e_phoff + i * header.e_phentsize);
    in.read(reinterpret_cast<char*>(&segment), sizeof segment);
    if (in) types.push_back(segment.p_type);
  }
  return types;
}

TEST(StaticProgramTest, HasNoInterpreterAndNoDynamicSection) {
  const std::vector<Elf64_Word> types = SegmentTypes(e2e::ClientPath());
  ASSERT_FALSE(types.empty()) << "cannot read " << e2e::ClientPath();
  EXPECT_GT(std::count(types.begin(), types.end(), PT_LOAD), 0);
  EXPECT_EQ(std::count(types.begin(), types.end(), PT_INTERP), 0);
  EXPECT_EQ(std::count(types.begin(), types.end(), PT_DYNAMIC), 0);
}

struct NameCase {
  std::string name;
  std::optional<std::string> hosts;  // /etc/hosts, when there is one
  std::string host;                  // in the endpoint URL
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class ChrootTest : public e2e::PrivateNetworkTest {
 protected:
  void SetUp() override {
    if (!IsRoot()) {
      GTEST_SKIP() << "SKIPPED LOUDLY: chroot needs root; run the tests as "
                      "root to check the program in an empty root";
    }
    PrivateNetworkTest::SetUp();
  }
};

class EmptyRootTest : public ChrootTest,
                      public testing::WithParamInterface<NameCase> {};

TEST_P(EmptyRootTest, ChecksHealthWithNothingBesideIt) {
  const NameCase& c = GetParam();
  const StaticRoot root;
  if (c.hosts) root.Write("/etc/hosts", *c.hosts);
  const e2e::TestServer server(e2e::ReplyJson(kFullStatus));

  const auto result = root.Run(
      {"-endpoint", "http://" + c.host + ":" + std::to_string(server.port())});

  EXPECT_TRUE(Succeeded(result, kFullStatusPrinted));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].RequestLine(), "GET /health HTTP/1.1");
}

INSTANTIATE_TEST_SUITE_P(
    Names, EmptyRootTest,
    testing::Values(NameCase{"Address", std::nullopt, "127.0.0.1"},
                    NameCase{"NameFromHostsFile",
                             "# a probe's own names\n"
                             "127.0.0.1\tlocalhost\n"
                             "127.0.0.1 varnock-probe.test probe\n",
                             "varnock-probe.test"},
                    NameCase{"AliasFromHostsFile",
                             "127.0.0.1 varnock-probe.test probe\n", "probe"},
                    NameCase{"LocalhostWithoutHostsFile", std::nullopt,
                             "localhost"}),
    [](const testing::TestParamInfo<NameCase>& info) {
      return info.param.name;
    });

using EmptyRootFailureTest = ChrootTest;

TEST_F(EmptyRootFailureTest, NameMissingFromHostsFileFails) {
  const StaticRoot root;
  root.Write("/etc/hosts", "127.0.0.1 varnock-probe.test\n");
  // The DNS server there knows no name either.
  root.Write("/etc/resolv.conf", "nameserver 127.0.0.1\n");
  const e2e::DnsServer dns;
  const e2e::TestServer server(e2e::ReplyJson(kFullStatus));

  const auto result =
      root.Run({"-endpoint",
                "http://other-probe.test:" + std::to_string(server.port())});

  EXPECT_TRUE(FailedCheck(result));
  EXPECT_NE(e2e::FailureText(result).find("other-probe.test"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(dns.Asked("other-probe.test"));
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace varnock::statics
