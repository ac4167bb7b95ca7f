// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// libcurl's process-wide start-up. It must run before any other libcurl
// call, once: libcurl's own automatic start-up runs in whichever thread
// creates the first handle, racing with threads that already parse URLs.
#pragma once

namespace varnock {

// Starts libcurl the first time it is called, from any thread; whether it
// started. Never undone: the process ends with libcurl in use.
bool StartCurl();

}  // namespace varnock
