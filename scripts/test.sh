#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Installs what is missing, builds, and runs every test: the unit, end-to-end
# and real-peer tests, the installed tree and the Debian packages, the program
# under valgrind (with the system's libcurl and with the project's), the
# whole suite again with AddressSanitizer and UBSan, and, in the fuzzing
# root, the reply decoder's tests and each fuzz target for a bounded time
# (FUZZ_SECONDS, default 45), and the
# release of every architecture (dist/) with its executables under qemu-user,
# bills of materials, packages, image and a second build that must give the
# same bytes. The tests start their own servers.
#
# Everything is built first, while the machine's network is there (packages,
# the curl sources, the release and its second build); the tests then run in
# a network namespace of their own in which only loopback is up, so that
# nothing they start can reach beyond the machine. That needs root, as CI
# runs; without it the command fails. The host build's tests (the preset
# dev) run once more as an ordinary user, where those that need root skip.
#
# scripts/test.sh --dirty runs it all on a work tree with uncommitted
# changes, whose release then says so (scripts/release.sh --dirty).
#
# scripts/test.sh --quick is the loop for a change: the host build (the
# preset dev), its unit, library, end-to-end and real-peer tests against the
# program built there, in the same namespace, and the format, licence and
# documentation checks; no release, sanitizer, valgrind or fuzz build.
set -euo pipefail
cd "$(dirname "$0")/.."

checks() {
  scripts/check-format.sh
  scripts/check-licences.sh  # every file's licence and copyright are declared
  scripts/check-docs.sh
}

if [[ ${1:-} == --quick ]]; then
  started=$SECONDS
  scripts/setup.sh dev
  checks
  source scripts/private-network.sh
  in_private_network ctest --preset dev -j"$(nproc)"
  echo "test: quick loop done in $((SECONDS - started)) s"
  exit
fi

run_tests() {
  logs=$(mktemp -d)
  lists=$(mktemp -d)
  trap 'rm -rf "$logs" "$lists"' EXIT

  (cd build && ctest --output-on-failure -j"$(nproc)" --timeout 120) |
    tee "$logs/ctest"
  # The host build's tests as an ordinary user: those that need root skip,
  # saying why, and none may fail. ctest keeps its records beside the test
  # lists, so it reads a copy of them that the user owns.
  (cd build-dev && find . -name CTestTestfile.cmake -exec cp --parents {} "$lists" \;)
  chown -R nobody:nogroup "$lists"
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    ctest --test-dir "$lists" --output-on-failure -j"$(nproc)" --timeout 120 |
    tee "$logs/nobody"
  scripts/check-install.sh
  scripts/check-package.sh
  scripts/check-release.sh
  # The amd64 code layout against the link that shipped: the share still
  # matching; a rename costs layout only, so only a share below the floor
  # fails.
  scripts/sbom/sbom.py text-order "${RELEASE_BUILD_DIR:-build-release}/amd64/varnock-client.map"
  scripts/check-image.sh
  scripts/valgrind.sh run
  scripts/sanitize.sh run | tee "$logs/sanitize"
  FUZZ_SECONDS=${FUZZ_SECONDS:-45} scripts/fuzz.sh run

  # One closing line over the test runs.
  cat "$logs/ctest" "$logs/nobody" "$logs/sanitize" |
    sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' |
    awk '{ failed += $1; total += $2 }
         END { printf "%d passed, %d failed\n", total - failed, failed }'
}

if [[ ${1:-} == --tests-only ]]; then
  # Only ever inside the namespace made below.
  if ip -o link show | grep -v ": lo:" >&2; then
    echo "test: --tests-only runs where loopback is the only network" >&2
    exit 1
  fi
  run_tests
  exit
fi

# What needs the network comes first: the Debian 13 build root (made, or
# upgraded), the release built in it with the curl source of each
# architecture, the image, and the second build, from another clone, that
# must give the same bytes. The second build covers amd64 and riscv64 only,
# to keep the command within its time: one native, one cross-built with the
# most differences from the rest. Then this machine's builds, linked with
# its own libcurl; the end-to-end tests among them run the shipped amd64
# program from dist/.
release_args=()
[[ ${1:-} != --dirty ]] || release_args=(--dirty)
scripts/release.sh ${release_args[@]+"${release_args[@]}"}
scripts/check-reproducible.sh amd64 riscv64
scripts/check-sources.sh  # one small fetch of what --sources fetches
scripts/setup.sh test
scripts/setup.sh dev
checks
scripts/valgrind.sh build
scripts/sanitize.sh build
scripts/fuzz.sh build

source scripts/private-network.sh
in_private_network scripts/test.sh --tests-only
