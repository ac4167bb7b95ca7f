// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/url.h"

#include <curl/curl.h>
#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "client/ascii.h"
#include "client/cause_table.h"
#include "client/curl_global.h"

namespace varnock {
namespace {

struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

// URL faults are transport failures: the exchange cannot start.
Error UrlError(CURLUcode code) {
  return Error(ErrorKind::kTransport, curl_url_strerror(code));
}

// Reads one part of a parsed URL; `part` must be present.
Result<std::string> Part(CURLU* handle, CURLUPart part, unsigned flags) {
  char* raw = nullptr;
  const CURLUcode code = curl_url_get(handle, part, &raw, flags);
  if (code != CURLUE_OK) return {{}, UrlError(code)};
  std::unique_ptr<char, CurlFree> owned(raw);
  return {std::string(raw), {}};
}

// Parses an absolute URL exactly as given: no scheme guessing, no dot-segment
// removal, any scheme accepted (the caller decides which it allows).
Result<UrlHandle> Parse(const std::string& url) {
  if (!StartCurl()) {
    return {nullptr, CauseError(Cause::kLibcurlStart)};
  }
  UrlHandle handle(curl_url());
  if (!handle) return {nullptr, OutOfMemoryFailure()};
  const CURLUcode code =
      curl_url_set(handle.get(), CURLUPART_URL, url.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (code != CURLUE_OK) return {nullptr, UrlError(code)};
  return {std::move(handle), {}};
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
}

struct IdnFree {
  void operator()(char* text) const { idn2_free(text); }
};

// Puts a host name outside ASCII into its IDNA form ("xn--..."), the form
// DNS, the Host header and proxies take.
Error UseAsciiHost(CURLU* handle) {
  auto host = Part(handle, CURLUPART_HOST, 0);
  if (host.error || IsAscii(host.value)) return Error();
  auto ascii = AsciiHostName(host.value);
  if (ascii.error) return ascii.error;
  const CURLUcode set =
      curl_url_set(handle, CURLUPART_HOST, ascii.value.c_str(), 0);
  return set == CURLUE_OK ? Error() : UrlError(set);
}

// Whether the text after `scheme:` is "//" and an authority that names a
// host. libcurl accepts one slash or three and takes the first path segment
// for the host ("http:/v1/domain" goes to host "v1"), which would send a
// request, and perhaps the service key, to a host nobody named.
bool NamesAHost(std::string_view rest) {
  if (!rest.starts_with("//")) return false;
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with("[")) return authority.size() > 2;
  return !authority.empty() && authority.front() != ':';
}

Error NoHost() {
  return CauseError(Cause::kInvalidUrl, curl_url_strerror(CURLUE_NO_HOST));
}

}  // namespace

Result<std::string> AsciiHostName(std::string_view host) {
  if (IsAscii(host)) return {std::string(host), {}};
  // Reads UTF-8, never the locale's encoding, and maps as browsers do
  // (UTS #46, nontransitional: "ß" stays "ß").
  const std::string text(host);
  char* raw = nullptr;
  const int code =
      idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(text.c_str()),
                     reinterpret_cast<std::uint8_t**>(&raw),
                     IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  const std::unique_ptr<char, IdnFree> ascii(raw);
  if (code != IDN2_OK) {
    const std::string_view details[] = {text, idn2_strerror(code)};
    return {{}, CauseError(Cause::kInvalidHostName, details)};
  }
  return {std::string(ascii.get()), {}};
}

std::string JoinURL(std::string_view base, std::string_view path) {
  if (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += path;
  return url;
}

std::string SchemeOf(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  const std::string_view scheme = url.substr(0, colon);
  auto is_alpha = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (!is_alpha(scheme[0])) return "";
  for (char c : scheme) {
    const bool ok = is_alpha(c) || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return "";
  }
  return AsciiLowered(scheme);
}

std::string_view PasswordOf(std::string_view url) {
  // Proxy URLs are often written without a scheme.
  const size_t scheme_end = url.find("://");
  const size_t authority =
      scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const size_t end = url.find_first_of("/?#", authority);
  const std::string_view auth = url.substr(
      authority, end == std::string_view::npos ? url.npos : end - authority);
  const size_t at = auth.rfind('@');
  if (at == std::string_view::npos) return {};
  const size_t colon = auth.substr(0, at).find(':');
  if (colon == std::string_view::npos) return {};
  return auth.substr(colon + 1, at - colon - 1);
}

std::string MaskPassword(std::string_view url) {
  const std::string_view password = PasswordOf(url);
  if (password.empty()) return std::string(url);
  const size_t at = static_cast<size_t>(password.data() - url.data());
  std::string masked(url.substr(0, at));
  masked += "***";
  masked += url.substr(at + password.size());
  return masked;
}

std::string RedactPasswords(std::string text,
                            std::initializer_list<std::string_view> urls) {
  for (const std::string_view url : urls) {
    const std::string_view password = PasswordOf(url);
    if (password.empty()) continue;
    // Matched with its delimiters, so that a short password does not blot
    // out unrelated words of the message.
    const std::string secret = ":" + std::string(password) + "@";
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 5)) {
      text.replace(at, secret.size(), ":***@");
    }
  }
  return text;
}

Error RequireHost(std::string_view url) {
  const std::string scheme = SchemeOf(url);
  std::string_view rest;
  if (scheme == "http" || scheme == "https") {
    rest = url.substr(scheme.size() + 1);
  } else if (url.starts_with("//")) {
    rest = url;
  } else {
    return Error();
  }
  return NamesAHost(rest) ? Error() : NoHost();
}

Result<Origin> PrepareURL(std::string& url) {
  // Checked before parsing so that a schemeless or empty URL gets this text
  // rather than a parser complaint, and no scheme is ever guessed.
  const std::string scheme = SchemeOf(url);
  if (scheme != "http" && scheme != "https") {
    return {{}, CauseError(Cause::kUnsupportedScheme, scheme)};
  }
  if (Error no_host = RequireHost(url)) return {{}, no_host};
  auto parsed = Parse(url);
  if (parsed.error) {
    // A shortage of the client's own is no fault of the URL.
    if (parsed.error.cause() != Cause::kOther) return {{}, parsed.error};
    return {{}, CauseError(Cause::kInvalidUrl, parsed.error.text())};
  }
  CURLU* handle = parsed.value.get();
  auto host = Part(handle, CURLUPART_HOST, 0);
  if (host.error) return {{}, host.error};
  if (host.value.empty()) return {{}, NoHost()};
  if (!IsAscii(host.value)) {
    if (Error bad = UseAsciiHost(handle)) return {{}, bad};
    auto ascii_url = Part(handle, CURLUPART_URL, 0);
    host = Part(handle, CURLUPART_HOST, 0);
    if (ascii_url.error || host.error) return {{}, OutOfMemoryFailure()};
    url = std::move(ascii_url.value);
  }
  Origin origin{scheme, AsciiLowered(host.value), 0};
  auto port = Part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (port.error) return {{}, port.error};
  origin.port = std::stoi(port.value);
  return {std::move(origin), {}};
}

Result<Origin> OriginOf(const std::string& url) {
  std::string copy = url;
  return PrepareURL(copy);
}

Result<std::string> ResolveReference(const std::string& base,
                                     const std::string& reference) {
  if (Error no_host = RequireHost(reference)) return {{}, no_host};
  auto parsed = Parse(base);
  if (parsed.error) return {{}, parsed.error};
  const CURLUcode code =
      curl_url_set(parsed.value.get(), CURLUPART_URL, reference.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (code != CURLUE_OK) return {{}, UrlError(code)};
  if (Error bad = UseAsciiHost(parsed.value.get())) return {{}, bad};
  return Part(parsed.value.get(), CURLUPART_URL, 0);
}

Result<std::string> ParseProxyURL(const std::string& proxy) {
  // libcurl reads a proxy without a scheme as an http one.
  const std::string url =
      proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
  auto parsed = Parse(url);
  if (parsed.error || UseAsciiHost(parsed.value.get())) {
    // The caller names the variable it came from.
    return {{}, CauseError(Cause::kInvalidProxy, "the proxy")};
  }
  return Part(parsed.value.get(), CURLUPART_URL, 0);
}

bool HasControlCharacter(std::string_view text, bool allow_tab) {
  return std::any_of(text.begin(), text.end(), [&](char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t') return !allow_tab;
    return byte < 0x20 || byte == 0x7f;
  });
}

}  // namespace varnock
