// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// A network of the test's own: a fresh network namespace in which only the
// loopback interface is up, so that nothing a test starts can reach beyond
// the machine and a fixed port (the program's default endpoint, the DNS port)
// is free there whatever runs on the machine. Names are resolved there from
// files of the test's own: an /etc/hosts, and an /etc/resolv.conf that names
// a server on loopback (see DnsServer), never the machine's resolver.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace varnock::e2e {

// What /etc/hosts and /etc/resolv.conf say inside a private network.
struct NameFiles {
  std::string hosts = "127.0.0.1 localhost\n::1 localhost ip6-localhost\n";
  std::string resolv_conf = "nameserver 127.0.0.1\n";
};

// Moves the calling thread, and the threads and programs it starts from now
// on, into a fresh network namespace with lo up and a private mount
// namespace in which /etc/hosts and /etc/resolv.conf hold `files` and the C
// library looks names up in those two alone. The rest of the process keeps
// its own. Returns "" on success, or why it could not be done (it needs
// CAP_SYS_ADMIN), in which case nothing has changed that matters: the test
// must not go on as if it had.
std::string EnterPrivateNetwork(const NameFiles& files = {});

// Runs `body` on a thread of its own that has entered a private network;
// the servers it starts and the programs it runs share that network.
// Returns "" once `body` has run, or why the network could not be made, in
// which case `body` has not run.
std::string RunInPrivateNetwork(const std::function<void()>& body,
                                const NameFiles& files = {});

// A test whose servers and programs all run in a private network: SetUp()
// moves the test's main thread there (the test binaries run one test per
// process under CTest; run whole, each test enters a fresh one). Skips,
// loudly, without the right to make one, rather than run outside.
class PrivateNetworkTest : public testing::Test {
 protected:
  void SetUp() override;
  // What the test's /etc/hosts and /etc/resolv.conf say.
  virtual NameFiles Files() const { return {}; }
};

}  // namespace varnock::e2e
