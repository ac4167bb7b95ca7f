// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/curl_global.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include "client/environment.h"

namespace varnock {
namespace {

// libcurl opens SSLKEYLOGFILE for appending, creating it readable by all
// less the umask: TLS secrets written there would be open to other users.
// Made first here, for the owner alone; an existing file, a link or
// anything else already at that path is left as it is.
void CreateKeyLogFile() {
  const std::string path = EnvironmentValue("SSLKEYLOGFILE");
  if (path.empty()) return;
  const int fd = open(
      path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

}  // namespace

bool StartCurl() {
  // A function-local static is initialised exactly once, other threads
  // waiting; curl_global_init itself may not run twice at once.
  static const bool started = [] {
    CreateKeyLogFile();
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  return started;
}

}  // namespace varnock
