// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// A program that uses the installed client library: one health check of the
// service at the endpoint given as its argument, the answer printed field by
// field. Exits 0 when the service answered and says it is healthy.

#include <chrono>
#include <iostream>

#include "varnock/client.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " ENDPOINT\n";
    return 2;
  }
  const varnock::Client client{argv[1], "", nullptr};
  const varnock::Deadline deadline =
      varnock::Deadline::After(std::chrono::seconds(5));
  const varnock::Result<varnock::Status> health = client.Health(deadline);
  if (!health.ok()) {
    std::cerr << "health check failed: " << health.error.text() << "\n";
    return 1;
  }
  const varnock::Status& status = health.value;
  std::cout << "ok=" << (status.OK ? "true" : "false")
            << " component=" << status.Component
            << " policy_version=" << status.PolicyVersion
            << " uptime_seconds=" << status.UptimeSeconds << "\n";
  return status.OK ? 0 : 1;
}
