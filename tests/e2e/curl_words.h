// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Where libcurl words a fault, or reads a reply, differently from one version
// to another, what the program under test says: every test that expects such
// a text asks here, so a new libcurl is one look at the callers.
#pragma once

#include <string_view>

namespace varnock::e2e {

// The libcurl the program under test links (0xMMmmpp), as the build found
// it: the system's, the project's own, or the one the shipped program's
// bill of materials names.
inline constexpr unsigned kCurlVersion = VARNOCK_TEST_CURL_VERSION;

// The texts that changed are known from Debian 12's libcurl (7.88) and
// Debian 13's (8.14); a version between them is expected to say 7.88's.
inline constexpr unsigned kCurl8_14 = 0x080e00;

// `before` from a libcurl older than `version`, `since` from it on.
constexpr std::string_view CurlWords(unsigned version, std::string_view before,
                                     std::string_view since) {
  return kCurlVersion >= version ? since : before;
}

}  // namespace varnock::e2e
