#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those that
# are missing), then configures and builds into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config
  libcurl4-openssl-dev libboost-json1.81-dev libcpp-httplib-dev zlib1g-dev
  libgtest-dev
  # The tests' real peers and tools.
  openssl nginx-light tinyproxy valgrind clang libclang-rt-14-dev
)

# The program's own static libcurl (scripts/build-curl.sh): Debian's curl
# source package and the static libraries it is linked with.
static_build_packages=(
  dpkg-dev libssl-dev libnghttp2-dev libc-ares-dev zlib1g-dev
)

missing=()
for p in "${packages[@]}" "${static_build_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build_dir"
