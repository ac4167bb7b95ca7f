// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Proxy choice for one request: which proxy, if any, a request to a given
// origin goes through, by the HTTP_PROXY / HTTPS_PROXY / NO_PROXY rules.
#pragma once

#include <string>
#include <string_view>

#include "client/url.h"
#include "varnock/http_client.h"

namespace varnock {

// The proxy URL for requests to `target`, or "" for a direct connection.
// Loopback hosts are always reached directly.
std::string ProxyFor(const ProxySettings& settings, const Origin& target);

// ProxyFor's choice as libcurl is to be given it (see ParseProxyURL), with
// the bypass list's names compared in IDNA form, as targets are. An
// unparsable proxy fails with a text that names where it came from, as in
// "HTTP_PROXY is not a valid proxy URL", and never quotes it; so does a
// bypass list with a name that has no IDNA form ("NO_PROXY has an invalid
// international host name").
Result<std::string> UsableProxyFor(const ProxySettings& settings,
                                   const Origin& target);

// 127.0.0.0/8, ::1, "localhost" and the names under it.
bool IsLoopbackHost(std::string_view host);

// `list` with each entry's host name in IDNA form (see AsciiHostName);
// empty entries are dropped. An error when a name cannot be converted.
Result<std::string> AsciiBypassList(std::string_view list);

// Whether NO_PROXY-style `list` exempts `target` from proxying: "*" matches
// everything; a name matches itself and its subdomains (a leading "." or
// "*." is ignored); an IP address or CIDR block matches addresses in it; an
// entry with ":port" matches that port only.
bool BypassesProxy(std::string_view list, const Origin& target);

}  // namespace varnock
