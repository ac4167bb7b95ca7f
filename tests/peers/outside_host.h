// A host that reaches this machine without being a loopback host, so that
// the client sends requests for it through a proxy while the proxy and a
// direct connection can both reach a server listening here.
#pragma once

#include <optional>
#include <string>

namespace varnock::peers {

struct OutsideHost {
  std::string name;     // as written in URLs
  std::string address;  // IPv4, where a server must listen to be reached
};

// The first IPv4 address of an interface that is up and not the loopback
// one; failing that, this machine's host name if it resolves to an IPv4
// address (often 127.0.1.1 or 127.0.0.1, which the client only treats as
// loopback when written as an address). Nothing when neither exists.
std::optional<OutsideHost> FindOutsideHost();

}  // namespace varnock::peers
