// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// URL text as the exchange needs it: joining the base URL and a path, the
// origin of a URL, resolving a redirect target, and a form safe to show.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "varnock/error.h"

namespace varnock {

// `base` with one trailing "/" dropped (one only), then `path`. No other
// joining or normalisation.
std::string JoinURL(std::string_view base, std::string_view path);

// The scheme of `url` in lower case, or "" when it has none.
std::string SchemeOf(std::string_view url);

// The password in `url`'s user information ("" if none); a URL without a
// scheme is read as starting with its authority, as proxy URLs may.
std::string_view PasswordOf(std::string_view url);

// `url` with the password of its user information, if any, replaced by "***".
std::string MaskPassword(std::string_view url);

// `text` with the passwords of `urls` replaced by "***" wherever it quotes
// them as user information (":password@"), for messages of other libraries
// that may quote a URL whole.
std::string RedactPasswords(std::string text,
                            std::initializer_list<std::string_view> urls);

// `host` in its IDNA form ("xn--...") when it is outside ASCII, else as it
// is. The same conversion serves URLs and proxy bypass lists, so that both
// compare in one form.
Result<std::string> AsciiHostName(std::string_view host);

// An error unless an http or https URL, or a "//" reference, names its host
// after "//": "http:/x", "http:///x", "http://:80/" and "http://u@/" name
// none, although a lenient parser reads some of them as host "x". Other text
// passes; the checks that need a scheme refuse it.
Error RequireHost(std::string_view url);

// Where a URL's requests go: lower-case scheme and host, and the port, the
// scheme's default when none is written. IPv6 hosts keep their brackets.
struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;

  bool operator==(const Origin&) const = default;
};

// The origin of an absolute http or https URL that names its host (see
// RequireHost); an error for anything else, with the URL parser's own text. A
// host name outside ASCII is put into its IDNA form ("xn--..."), in the origin
// and in `url`, whatever the locale.
Result<Origin> PrepareURL(std::string& url);

// PrepareURL without changing `url`.
Result<Origin> OriginOf(const std::string& url);

// `reference` (a Location value) resolved against `base`, with the host
// name in its IDNA form as PrepareURL makes it. An absolute or "//"
// reference must name its host (see RequireHost).
Result<std::string> ResolveReference(const std::string& base,
                                     const std::string& reference);

// A proxy URL as it is to be handed to libcurl: parsed, "http://" when it
// names no scheme, host name in IDNA form. The error for one that does not
// parse does not quote it: it may hold a password anywhere.
Result<std::string> ParseProxyURL(const std::string& proxy);

// True when `text` holds a byte below 0x20 or DEL; such text must never reach
// a request line or a header.
bool HasControlCharacter(std::string_view text, bool allow_tab);

}  // namespace varnock
