#include "client/environment.h"

#include <cstdlib>

#include "client/ascii.h"

namespace varnock {

std::string EnvironmentValue(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? "" : value;
}

std::string EnvironmentValueEitherCase(std::string_view upper_name) {
  std::string value = EnvironmentValue(upper_name);
  if (value.empty()) value = EnvironmentValue(AsciiLowered(upper_name));
  return value;
}

}  // namespace varnock
