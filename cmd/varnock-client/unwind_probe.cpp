// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors
//
// Linked as the program is: exits 0 only if an exception thrown through
// several frames is caught, which needs the unwinder to find every frame's
// table without them having been registered at start-up.
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

[[gnu::noinline]] int Throw(int depth) {
  if (depth == 0) throw std::runtime_error("unwound");
  return Throw(depth - 1) + 1;
}

}  // namespace

int main() {
  try {
    return Throw(8);
  } catch (const std::runtime_error& error) {
    std::puts(error.what());
    return std::string(error.what()) == "unwound" ? 0 : 1;
  }
}
