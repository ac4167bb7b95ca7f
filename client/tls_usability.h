// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Whether OpenSSL's configuration left it able to make a TLS connection at
// all: one that activates only the base provider, or asks for FIPS
// properties no provider offers, leaves no random generator, digest or
// cipher, and libcurl then fails in words that never say why. Asked only
// after a TLS hop failed, so that a plain check never starts OpenSSL.
#pragma once

#include <string>

namespace varnock {

// The configuration file (OPENSSL_CONF, else the system's) when it leaves
// TLS unusable; empty when TLS is usable.
std::string UnusableTlsConfiguration();

}  // namespace varnock
