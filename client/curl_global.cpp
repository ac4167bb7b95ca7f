// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/curl_global.h"

#include <curl/curl.h>

namespace varnock {

bool StartCurl() {
  // A function-local static is initialised exactly once, other threads
  // waiting; curl_global_init itself may not run twice at once.
  static const bool started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return started;
}

}  // namespace varnock
