// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/shared_modules.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace varnock {
namespace {

// The record is process-wide because what it records is: dlopen takes no
// context to keep it in, and OpenSSL calls it from its own once-only start,
// which loads the configuration for the whole process and never again.
std::atomic<char*>& FirstRefused() {
  static std::atomic<char*> first{nullptr};
  return first;
}

}  // namespace

std::string SharedModuleRefusal() {
  const char* refused = FirstRefused().load(std::memory_order_acquire);
  if (refused == nullptr) return "";
  // dlopen is called by OpenSSL alone, for its configuration's modules.
  return refused;
}

}  // namespace varnock

// The name the linker's --wrap=dlopen gives every call to dlopen. A null
// name asks for the program itself, no module: refused too, unrecorded.
extern "C" void* __wrap_dlopen(const char* file, int /*flags*/) {
  if (file != nullptr) {
    char* copy = strdup(file);
    char* none = nullptr;
    if (copy != nullptr && !varnock::FirstRefused().compare_exchange_strong(
                               none, copy, std::memory_order_acq_rel)) {
      std::free(copy);
    }
  }
  return nullptr;
}
