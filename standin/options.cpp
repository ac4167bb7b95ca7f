// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "standin/options.h"

#include <charconv>
#include <optional>

namespace varnock::standin {
namespace {

bool ParseListen(std::string_view text, Options& options) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return false;  // an IPv6 host needs its brackets to be told from the port
  }
  if (host.empty() || port.empty()) return false;
  std::uint16_t number = 0;
  const auto [end, ec] =
      std::from_chars(port.data(), port.data() + port.size(), number);
  if (ec != std::errc() || end != port.data() + port.size()) return false;
  options.host = std::string(host);
  options.port = number;
  return true;
}

}  // namespace

ParsedOptions ParseOptions(std::span<const std::string_view> args,
                           std::string_view env_key) {
  ParsedOptions result;
  std::optional<std::string_view> key;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      result.options.help = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (name != "--listen" && name != "--key") {
      result.error = "unknown argument: " + std::string(arg);
      return result;
    }
    if (!value) {
      if (i + 1 == args.size()) {
        result.error = "option " + std::string(name) + " needs a value";
        return result;
      }
      value = args[++i];
    }
    if (name == "--key") {
      key = *value;
    } else if (!ParseListen(*value, result.options)) {
      result.error =
          "--listen wants HOST:PORT with a port from 0 to 65535, not \"" +
          std::string(*value) + "\"";
      return result;
    }
  }
  result.options.service_key = std::string(key.value_or(env_key));
  return result;
}

std::string FormatAddress(std::string_view host, int port) {
  const bool v6 = host.find(':') != std::string_view::npos;
  std::string text = v6 ? "[" + std::string(host) + "]" : std::string(host);
  return text + ":" + std::to_string(port);
}

}  // namespace varnock::standin
