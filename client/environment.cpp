// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/environment.h"

#include <cstdlib>

#include "client/ascii.h"

namespace varnock {

std::string EnvironmentValue(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? "" : value;
}

std::string EnvironmentValueEitherCase(std::string_view upper_name,
                                       std::string* chosen) {
  std::string name(upper_name);
  std::string value = EnvironmentValue(name);
  if (value.empty()) {
    name = AsciiLowered(upper_name);
    value = EnvironmentValue(name);
  }
  if (chosen != nullptr) *chosen = value.empty() ? "" : name;
  return value;
}

}  // namespace varnock
