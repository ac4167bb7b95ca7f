#include "tests/e2e/private_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tests/e2e/unique_fd.h"

namespace varnock::e2e {
namespace {

// Namespaces belong to threads: this affects the calling thread and the
// threads and processes it starts from now on.
std::string EnterFreshNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) {
    return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  }
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (!fd.valid() || ::ioctl(fd.get(), SIOCGIFFLAGS, &request) != 0) {
    return std::string("reading the flags of lo: ") + std::strerror(errno);
  }
  request.ifr_flags |= IFF_UP;
  if (::ioctl(fd.get(), SIOCSIFFLAGS, &request) != 0) {
    return std::string("bringing lo up: ") + std::strerror(errno);
  }
  return "";
}

}  // namespace

std::string RunInPrivateNetwork(const std::function<void()>& body) {
  std::string failure;
  std::thread thread([&] {
    failure = EnterFreshNetwork();
    if (failure.empty()) body();
  });
  thread.join();
  return failure;
}

}  // namespace varnock::e2e
