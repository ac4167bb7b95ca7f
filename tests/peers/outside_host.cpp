#include "tests/peers/outside_host.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <memory>

namespace varnock::peers {
namespace {

struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

struct AddrinfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

std::string Dotted(const sockaddr* addr) {
  char text[INET_ADDRSTRLEN] = {};
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(addr);
  ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  return text;
}

std::optional<OutsideHost> InterfaceAddress() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return std::nullopt;
  const std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);
  for (const ifaddrs* entry = raw; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        (entry->ifa_flags & IFF_UP) == 0 ||
        (entry->ifa_flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    const std::string address = Dotted(entry->ifa_addr);
    if (!address.starts_with("127.")) return OutsideHost{address, address};
  }
  return std::nullopt;
}

std::optional<OutsideHost> HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0' ||
      std::string_view(name) == "localhost") {
    return std::nullopt;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &raw) != 0) return std::nullopt;
  const std::unique_ptr<addrinfo, AddrinfoDeleter> list(raw);
  return OutsideHost{name, Dotted(raw->ai_addr)};
}

}  // namespace

std::optional<OutsideHost> FindOutsideHost() {
  if (auto found = InterfaceAddress()) return found;
  return HostName();
}

}  // namespace varnock::peers
