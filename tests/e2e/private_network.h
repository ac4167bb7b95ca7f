// A network of the test's own: a fresh network namespace in which only the
// loopback interface is up, so that a fixed port (the program's default
// endpoint, 127.0.0.1:8053) is free there whatever runs on the machine.
#pragma once

#include <functional>
#include <string>

namespace varnock::e2e {

// Runs `body` on a thread of its own that has entered a fresh network
// namespace; the servers it starts and the programs it runs share that
// namespace, the rest of the process keeps its own. Returns "" once `body`
// has run, or why the namespace could not be made (it needs CAP_SYS_ADMIN),
// in which case `body` has not run.
std::string RunInPrivateNetwork(const std::function<void()>& body);

}  // namespace varnock::e2e
