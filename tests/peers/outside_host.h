// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// A host that is not loopback to the client, so that it sends requests for
// it through a proxy, while the proxy and a direct connection both reach a
// server listening for it: a name that the private network's /etc/hosts
// gives a second loopback address, where nothing else on the machine
// listens.
#pragma once

#include "tests/e2e/private_network.h"

namespace varnock::peers {

struct OutsideHost {
  const char* name;     // as written in URLs
  const char* address;  // IPv4, where a server must listen to be reached
};

inline constexpr OutsideHost kOutsideHost{"outside.varnock.test", "127.0.0.2"};

// The name files of a private network that knows the outside host.
e2e::NameFiles WithOutsideHost();

}  // namespace varnock::peers
