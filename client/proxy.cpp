// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "client/ascii.h"
#include "client/cause_table.h"

namespace varnock {
namespace {

std::string_view StripBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// An IPv4 or IPv6 address as bytes with their count (4 or 16).
struct Address {
  std::array<unsigned char, 16> bytes{};
  int size = 0;
};

std::optional<Address> ParseAddress(std::string_view text) {
  const std::string host(StripBrackets(text));
  Address address;
  if (inet_pton(AF_INET, host.c_str(), address.bytes.data()) == 1) {
    address.size = 4;
    return address;
  }
  if (inet_pton(AF_INET6, host.c_str(), address.bytes.data()) == 1) {
    address.size = 16;
    return address;
  }
  return std::nullopt;
}

bool InBlock(const Address& address, const Address& block, int prefix_bits) {
  if (address.size != block.size) return false;
  for (int bit = 0; bit < prefix_bits; ++bit) {
    const int mask = 0x80 >> (bit % 8);
    if ((address.bytes[bit / 8] & mask) != (block.bytes[bit / 8] & mask)) {
      return false;
    }
  }
  return true;
}

// The entries of a comma-separated bypass list, blanks trimmed, empty ones
// left out.
std::vector<std::string_view> BypassEntries(std::string_view list) {
  std::vector<std::string_view> entries;
  for (;;) {
    const size_t comma = list.find(',');
    const std::string_view entry = TrimAsciiWhitespace(list.substr(0, comma));
    if (!entry.empty()) entries.push_back(entry);
    if (comma == std::string_view::npos) return entries;
    list.remove_prefix(comma + 1);
  }
}

// Splits "host", "host:port", "[v6]:port" or a bare IPv6 address.
void SplitHostPort(std::string_view entry, std::string_view& host,
                   std::optional<int>& port) {
  host = entry;
  port.reset();
  size_t colon = std::string_view::npos;
  if (entry.front() == '[') {
    const size_t close = entry.find(']');
    if (close != std::string_view::npos && close + 1 < entry.size() &&
        entry[close + 1] == ':') {
      colon = close + 1;
    }
  } else if (entry.find(':') == entry.rfind(':')) {
    colon = entry.find(':');
  }
  if (colon == std::string_view::npos) return;
  int value = 0;
  const std::string_view digits = entry.substr(colon + 1);
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return;
  host = entry.substr(0, colon);
  port = value;
}

bool EntryMatches(std::string_view entry, const Origin& target) {
  if (entry == "*") return true;
  const size_t slash = entry.find('/');
  if (slash != std::string_view::npos) {
    const auto block = ParseAddress(entry.substr(0, slash));
    const auto address = ParseAddress(target.host);
    int bits = -1;
    const std::string_view digits = entry.substr(slash + 1);
    std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    return block && address && bits >= 0 && bits <= block->size * 8 &&
           InBlock(*address, *block, bits);
  }
  std::string_view host;
  std::optional<int> port;
  SplitHostPort(entry, host, port);
  if (port && *port != target.port) return false;
  const auto entry_address = ParseAddress(host);
  if (entry_address) {
    const auto address = ParseAddress(target.host);
    return address &&
           InBlock(*address, *entry_address, entry_address->size * 8);
  }
  if (host.starts_with("*.")) host.remove_prefix(2);
  if (host.starts_with(".")) host.remove_prefix(1);
  if (host.ends_with(".")) host.remove_suffix(1);
  std::string_view name = target.host;
  if (name.ends_with(".")) name.remove_suffix(1);
  if (host.empty()) return false;
  if (EqualsIgnoringAsciiCase(name, host)) return true;
  return name.size() > host.size() &&
         name[name.size() - host.size() - 1] == '.' &&
         EqualsIgnoringAsciiCase(name.substr(name.size() - host.size()), host);
}

// `entry` with its host name in IDNA form; the "*." or "." before it and the
// ":port" after it are kept.
Result<std::string> AsciiEntry(std::string_view entry) {
  std::string_view host;
  std::optional<int> port;
  SplitHostPort(entry, host, port);
  std::string_view prefix;
  if (host.starts_with("*.")) {
    prefix = "*.";
  } else if (host.starts_with(".")) {
    prefix = ".";
  }
  auto ascii = AsciiHostName(host.substr(prefix.size()));
  if (ascii.error) return ascii;
  return {std::string(prefix) + ascii.value +
              std::string(entry.substr(host.size())),
          {}};
}

}  // namespace

Result<std::string> AsciiBypassList(std::string_view list) {
  std::string out;
  for (const std::string_view entry : BypassEntries(list)) {
    auto ascii = AsciiEntry(entry);
    if (ascii.error) return ascii;
    if (!out.empty()) out += ',';
    out += ascii.value;
  }
  return {std::move(out), {}};
}

bool IsLoopbackHost(std::string_view host) {
  if (host.ends_with(".")) host.remove_suffix(1);
  // Names under "localhost" are loopback too (RFC 6761), and libcurl
  // resolves them so itself.
  constexpr std::string_view kLocalhost = "localhost";
  if (EqualsIgnoringAsciiCase(host, kLocalhost)) return true;
  if (host.size() > kLocalhost.size() + 1 &&
      host[host.size() - kLocalhost.size() - 1] == '.' &&
      EqualsIgnoringAsciiCase(host.substr(host.size() - kLocalhost.size()),
                              kLocalhost)) {
    return true;
  }
  const auto address = ParseAddress(host);
  if (!address) return false;
  if (address->size == 4) return address->bytes[0] == 127;
  constexpr std::array<unsigned char, 16> kIpv6Loopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 0, 1};
  // ::ffff:127.x.y.z reaches the IPv4 loopback too.
  constexpr std::array<unsigned char, 13> kMappedLoopback{
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127};
  return address->bytes == kIpv6Loopback ||
         std::equal(kMappedLoopback.begin(), kMappedLoopback.end(),
                    address->bytes.begin());
}

bool BypassesProxy(std::string_view list, const Origin& target) {
  return std::ranges::any_of(BypassEntries(list), [&](std::string_view entry) {
    return EntryMatches(entry, target);
  });
}

std::string ProxyFor(const ProxySettings& settings, const Origin& target) {
  const std::string& proxy =
      target.scheme == "https" ? settings.https_proxy : settings.http_proxy;
  if (proxy.empty() || IsLoopbackHost(target.host) ||
      BypassesProxy(settings.no_proxy, target)) {
    return "";
  }
  return proxy;
}

Result<std::string> UsableProxyFor(const ProxySettings& settings,
                                   const Origin& target) {
  if (ProxyFor(settings, target).empty()) return {};
  // Targets are in IDNA form, so the bypass list is compared in it too.
  auto no_proxy = AsciiBypassList(settings.no_proxy);
  if (no_proxy.error) {
    const std::string source = settings.no_proxy_variable.empty()
                                   ? "the proxy bypass list"
                                   : settings.no_proxy_variable;
    return {{}, CauseError(Cause::kInvalidProxyBypass, source)};
  }
  ProxySettings ascii = settings;
  ascii.no_proxy = std::move(no_proxy.value);
  const std::string proxy = ProxyFor(ascii, target);
  if (proxy.empty()) return {};
  auto parsed = ParseProxyURL(proxy);
  if (!parsed.error) return parsed;
  const bool https = target.scheme == "https";
  std::string source =
      https ? settings.https_proxy_variable : settings.http_proxy_variable;
  if (source.empty()) source = https ? "the https proxy" : "the http proxy";
  if (parsed.error.cause() != Cause::kInvalidProxy) return parsed;
  return {{}, CauseError(Cause::kInvalidProxy, source)};
}

}  // namespace varnock
