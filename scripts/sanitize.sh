#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Builds the library, the program, the stand-in and every test with
# AddressSanitizer (leaks included) and UBSan into build-asan/, and runs the
# tests there (the presets asan and asan-curl, which also set the
# sanitizers' options for the build's test discovery and for the runs). The end-to-end tests start the sanitized program, so a report
# from it (exit status 1 and lines on standard error) fails them as well.
# That program links the system's libcurl; a second one, in build-asan-curl/,
# links the project's own libcurl (the curl source and patches that ship,
# built sanitized as an archive, against this machine's OpenSSL, nghttp2,
# c-ares and zlib), and the end-to-end suite runs once against it.
# `scripts/sanitize.sh build` only builds, `scripts/sanitize.sh run` only
# runs the tests of a build made before.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-all}
case $mode in
  build | all | run) ;;
  *) echo "usage: $0 [build|run]" >&2; exit 2 ;;
esac
if [[ $mode != run ]]; then
  for preset in asan asan-curl; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
  done
fi
if [[ $mode != build ]]; then
  ctest --preset asan -j"$(nproc)"
  ctest --preset asan-curl -j"$(nproc)"
fi
