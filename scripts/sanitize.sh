#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Builds the library, the program, the stand-in and every test with
# AddressSanitizer (leaks included) and UBSan into build-asan/, and runs the
# tests there. The end-to-end tests start the sanitized program, so a report
# from it (exit status 1 and lines on standard error) fails them as well.
# That program links the system's libcurl; a second one, in build-asan-curl/,
# links the project's own libcurl (the curl source and patches that ship,
# built sanitized as an archive, against this machine's OpenSSL, nghttp2,
# c-ares and zlib), and the end-to-end suite runs once against it.
# `scripts/sanitize.sh build` only builds, `scripts/sanitize.sh run` only
# runs the tests of a build made before.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${ASAN_BUILD_DIR:-build-asan}
curl_build_dir=${ASAN_CURL_BUILD_DIR:-build-asan-curl}
# Set before building too: test discovery runs the test programs.
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

mode=${1:-all}
case $mode in
  build | all | run) ;;
  *) echo "usage: $0 [build|run]" >&2; exit 2 ;;
esac
if [[ $mode != run ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=g++ -DVARNOCK_SANITIZE=ON -DVARNOCK_SYSTEM_CURL=ON >/dev/null
  ninja -C "$build_dir"
  cmake -S . -B "$curl_build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=g++ -DVARNOCK_SANITIZE=ON -DVARNOCK_SYSTEM_CURL=OFF \
    -DVARNOCK_BUILD_STANDIN=OFF >/dev/null
  ninja -C "$curl_build_dir" e2e_tests
fi
if [[ $mode != build ]]; then
  (cd "$build_dir" && ctest --output-on-failure -j"$(nproc)" --timeout 120)
  (cd "$curl_build_dir" && ctest --output-on-failure -j"$(nproc)" --timeout 120 -R '^e2e\.')
fi
