#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Installs the Debian packages one purpose needs (only those that are
# missing), then configures (the preset host) and builds into build/
# (BUILD_DIR), linked with this machine's libcurl (the static program that
# ships is built in the Debian 13 root by scripts/release.sh):
#   scripts/setup.sh demo   what the demo runs: the program and the stand-in
#                           service, built without the tests
#   scripts/setup.sh test   everything, the tests included (the default); the
#                           end-to-end, static and start-up tests run the
#                           shipped amd64 program in dist/ (DIST_DIR), which
#                           scripts/release.sh must have built
#   scripts/setup.sh dev    everything, the tests included, unoptimised, into
#                           build-dev/ (the preset dev); the tests run the
#                           program built there
set -euo pipefail
cd "$(dirname "$0")/.."

purpose=${1:-test}

# One list for Debian 12 and 13: "a|b" is the first of a and b the release
# offers (scripts/install-packages.sh).
# Building the program, the library and the stand-in service.
build_packages=(
  g++ cmake ninja-build pkgconf
  libcurl4-openssl-dev "libboost-json-dev|libboost-json1.81-dev"
  libidn2-dev libunistring-dev  # international host names
  libcpp-httplib-dev zlib1g-dev  # the stand-in's HTTP server
  # The project's libcurl, built sanitized for one run of the end-to-end
  # tests (scripts/sanitize.sh): Debian's curl source package and the
  # libraries it is linked with.
  dpkg-dev patch libssl-dev libnghttp2-dev libc-ares-dev libzstd-dev
)
# Everything the test command needs beyond that.
test_packages=(
  libgtest-dev
  # Real peers, and the valgrind and sanitizer runs (the fuzzers build in
  # their own root: scripts/fuzz.sh).
  openssl nginx-light tinyproxy valgrind
  libnginx-mod-stream  # the TLS end of an https proxy in the tests
  python3-h2  # an HTTP/2 server that refuses requests on cue in the tests
  iproute2  # the tests' network namespace: ip link set lo up
  # Checks of the installed tree and of the Debian packages.
  dpkg-dev lintian groff-base man-db mandoc bsdextrautils zsh jq
  python3-jsonschema  # the bills of materials against their schema
  clang-format-19  # the code follows .clang-format (scripts/check-format.sh)
  reuse  # every file's licence and copyright are declared (reuse lint)
  strace  # what a plain check opens (tests/static/startup_test.cpp)
)

case $purpose in
  demo) packages=("${build_packages[@]}") tests=OFF targets=(varnock-client varnock-standin) ;;
  test | dev) packages=("${build_packages[@]}" "${test_packages[@]}") tests=ON targets=() ;;
  *) echo "usage: $0 [demo|test|dev]" >&2; exit 2 ;;
esac

scripts/install-packages.sh setup "${packages[@]}"

if [[ $purpose == dev ]]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev
  exit
fi

build_dir=${BUILD_DIR:-build}
test_program=
if [[ $purpose == test ]]; then
  dist=${DIST_DIR:-dist}
  source scripts/manifest.sh
  test_program=$(manifest_files "$dist" program amd64 2>/dev/null) || true
  [[ -n $test_program ]] ||
    { echo "setup: no amd64 program in $dist: run scripts/release.sh first" >&2; exit 1; }
  test_program=$(realpath "$dist/$test_program")
fi
cmake --preset host -B "$build_dir" -DVARNOCK_TEST_PROGRAM="$test_program" \
  -DVARNOCK_BUILD_TESTS="$tests" >/dev/null
ninja -C "$build_dir" "${targets[@]}"
