// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "tests/e2e/private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "client/unique_fd.h"

namespace varnock::e2e {
namespace {

std::string Failed(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::string BringLoopbackUp() {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (!fd.valid() || ::ioctl(fd.get(), SIOCGIFFLAGS, &request) != 0) {
    return Failed("reading the flags of lo");
  }
  request.ifr_flags |= IFF_UP;
  if (::ioctl(fd.get(), SIOCSIFFLAGS, &request) != 0) {
    return Failed("bringing lo up");
  }
  return "";
}

// The machine's nsswitch.conf with hosts looked up in the files and DNS
// alone: a module that asks a local daemon over a Unix socket (systemd's,
// mDNS, nscd) would reach the machine's resolver from any namespace.
std::string NsswitchConf() {
  std::ifstream in("/etc/nsswitch.conf");
  std::string text;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("hosts:")) text += line + "\n";
  }
  return text + "hosts: files dns\n";
}

// Covers `target` with a file holding `contents`. The file is unlinked at
// once; the mount keeps it alive for as long as the namespace lives.
std::string CoverFile(const std::string& target, const std::string& contents) {
  char path[] = "/tmp/varnock-private-XXXXXX";
  UniqueFd fd(::mkstemp(path));
  if (!fd.valid()) return Failed("creating a file for " + target);
  // Daemons that drop their privileges read it too.
  const bool written = ::fchmod(fd.get(), 0644) == 0 &&
                       ::write(fd.get(), contents.data(), contents.size()) ==
                           static_cast<ssize_t>(contents.size());
  const auto cover = [&] {
    return ::mount(path, target.c_str(), nullptr, MS_BIND, nullptr) == 0;
  };
  // A thread that was in a private network before holds that network's
  // cover, whose file is gone: nothing can be mounted on it.
  const bool mounted =
      written &&
      (cover() || (errno == ENOENT &&
                   ::umount2(target.c_str(), MNT_DETACH) == 0 && cover()));
  const std::string failure =
      mounted ? "" : Failed("covering " + target + " with " + path);
  ::unlink(path);
  return failure;
}

}  // namespace

std::string EnterPrivateNetwork(const NameFiles& files) {
  // Namespaces belong to threads: this affects the calling thread and the
  // threads and processes it starts from now on.
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    return Failed("unshare(CLONE_NEWNET | CLONE_NEWNS)");
  }
  // Keep the mounts below from reaching the machine's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    // In a chroot whose root directory is no mount of its own, which root
    // cannot help either.
    if (errno == EINVAL) {
      return "making the mounts private: / is not a mount point (a chroot? "
             "bind-mount its directory onto itself first)";
    }
    return Failed("making the mounts private");
  }
  for (const auto& [target, contents] :
       {std::pair<std::string, std::string>{"/etc/hosts", files.hosts},
        {"/etc/resolv.conf", files.resolv_conf},
        {"/etc/nsswitch.conf", NsswitchConf()}}) {
    if (std::string failure = CoverFile(target, contents); !failure.empty()) {
      return failure;
    }
  }
  return BringLoopbackUp();
}

std::string RunInPrivateNetwork(const std::function<void()>& body,
                                const NameFiles& files) {
  std::string failure;
  std::thread thread([&] {
    failure = EnterPrivateNetwork(files);
    if (failure.empty()) body();
  });
  thread.join();
  return failure;
}

void PrivateNetworkTest::SetUp() {
  const std::string failure = EnterPrivateNetwork(Files());
  if (!failure.empty()) {
    // Only an ordinary user is told to be root: as root, the failure says
    // what is missing.
    GTEST_SKIP() << "SKIPPED LOUDLY: no private network (" << failure << ")"
                 << (::geteuid() == 0
                         ? ""
                         : "; run the tests as root so that they keep to "
                           "loopback");
  }
}

}  // namespace varnock::e2e
