// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/curl_global.h"

#include "client/allocation_watch.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace varnock {
namespace {

constexpr std::string_view kKeyLogVariable = "SSLKEYLOGFILE=";

// A system's libcurl opens the file SSLKEYLOGFILE names as it starts (fopen
// "a": following a link, even a dangling one, and creating the file readable
// by all less the umask); the project's own never opens it
// (scripts/curl-patches/0002-keylog-file-never-opened-by-name.patch). The
// client writes the key log itself, through its own descriptor
// (client/tls_contexts.h), so libcurl is started with the variable out of its
// sight: for that moment the environment is a copy without it. Swapping the one
// pointer leaves every reader in another thread an intact environment, either
// one; the copy is kept for good, as such a reader may still be looking at it.
bool StartWithoutKeyLogVariable() {
  if (std::getenv("SSLKEYLOGFILE") == nullptr) {
    return InstallAllocationHooks();
  }
  static std::vector<char*> without;  // kept for good: see above
  char** const environment = environ;
  for (char** entry = environment; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(kKeyLogVariable)) {
      without.push_back(*entry);
    }
  }
  without.push_back(nullptr);
  environ = without.data();
  const bool started = InstallAllocationHooks();
  environ = environment;
  return started;
}

}  // namespace

bool StartCurl() {
  // A function-local static is initialised exactly once, other threads
  // waiting; curl_global_init itself may not run twice at once.
  static const bool started = [] {
    if (!StartWithoutKeyLogVariable()) return false;
    ConfirmCurlHooks();
    return true;
  }();
  return started;
}

}  // namespace varnock
