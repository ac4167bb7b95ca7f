// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "tests/peers/outside_host.h"

#include <string>

namespace varnock::peers {

e2e::NameFiles WithOutsideHost() {
  e2e::NameFiles files;
  files.hosts +=
      std::string(kOutsideHost.address) + " " + kOutsideHost.name + "\n";
  return files;
}

}  // namespace varnock::peers
