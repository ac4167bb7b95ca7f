#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Runs the built (unsanitized) program under valgrind's memcheck on its main
# roads: a health and a domain check against the stand-in service, a refused
# connection, a rejected reply, a failed TLS handshake and bad options. Fails
# on any memory error and on any definitely or indirectly lost block; blocks
# still reachable at exit (libcurl's and OpenSSL's globals) are allowed.
# Needs the Debian package valgrind (scripts/setup.sh). memcheck cannot
# watch the allocator of a static executable, so this builds the program
# linked dynamically twice: against the system's libcurl, in build-valgrind/
# (the preset valgrind), and with the project's own libcurl, the curl source
# and patches that ship built unsanitized as an archive against this
# machine's OpenSSL, nghttp2, c-ares and zlib, in build-valgrind-curl/ (the
# preset valgrind-curl). Every run below is made with each.
# `scripts/valgrind.sh build` only builds, `scripts/valgrind.sh run` only
# runs; the runs happen in a network namespace of their own (root), where
# the refused port is closed by construction.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-valgrind
mode=${1:-all}
case $mode in
  build | all)
    cmake --preset valgrind >/dev/null
    cmake --build --preset valgrind --target varnock-client varnock-standin >/dev/null
    cmake --preset valgrind-curl >/dev/null
    cmake --build --preset valgrind-curl --target varnock-client >/dev/null
    [[ $mode == build ]] && exit 0
    ;;&
  run | all)
    source scripts/private-network.sh
    in_private_network "$0" --in-private-network
    exit
    ;;
  --in-private-network) ;;
  *) echo "usage: $0 [build|run]" >&2; exit 2 ;;
esac
# The program of each build, by the name its runs are reported under.
declare -A clients=(
  [system-curl]=$build_dir/cmd/varnock-client/varnock-client
  [own-curl]=build-valgrind-curl/cmd/varnock-client/varnock-client
)
standin="$build_dir/standin/varnock-standin"

source scripts/standin.sh
work=$(mktemp -d)
cleanup() {
  stop_standin
  rm -rf "$work"
}
trap cleanup EXIT

key=valgrind-key
VARNOCK_STANDIN_KEY=$key start_standin "$standin" "$work/standin.err" ||
  { echo "valgrind: no stand-in" >&2; exit 1; }
port=$standin_port
endpoint="http://127.0.0.1:$port"

# Nothing in this network listens on the discard port.
refused="http://127.0.0.1:9"

failures=0
stderr_matches() {  # PATTERN FILE
  if [[ -z $1 ]]; then [[ ! -s $2 ]]; else grep -qzE "^$1\$" "$2"; fi
}
# check NAME WANT_STATUS WANT_STDERR_PATTERN ARGS...: runs the program under
# memcheck with VARNOCK_SERVICE_KEY set, then checks that memcheck found
# nothing, the exit status, and that standard error matches the pattern
# (extended regex, whole text; empty pattern: nothing on standard error).
check() {
  local name=$build.$1 want_status=$2 want_err=$3
  shift 3
  local status=0
  VARNOCK_SERVICE_KEY=$key valgrind --quiet --leak-check=full \
    --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect --error-exitcode=99 \
    --log-file="$work/$name.vg" \
    "$client" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  local problem=
  if [[ -s $work/$name.vg ]]; then
    problem="memcheck reported:"$'\n'"$(cat "$work/$name.vg")"
  elif ((status != want_status)); then
    problem="exit status $status, want $want_status"
  elif ! stderr_matches "$want_err" "$work/$name.err"; then
    problem="unexpected standard error"
  fi
  if [[ -n $problem ]]; then
    echo "valgrind: FAIL $name: $problem"
    echo "--- stdout"; cat "$work/$name.out"
    echo "--- stderr"; cat "$work/$name.err"
    failures=$((failures + 1))
  else
    echo "valgrind: ok   $name (exit $status)"
  fi
}

for build in system-curl own-curl; do
  client=${clients[$build]}
  check health 0 '' -endpoint "$endpoint"
  check domain 0 '' -endpoint "$endpoint" -domain ads.example.net -alias j7.demo
  check refused 1 'Varnock check failed: GET http://127\.0\.0\.1:9/health: [^\n]+'$'\n' \
    -endpoint "$refused"
  check rejected 1 'Varnock check failed: varnock request rejected'$'\n' \
    -endpoint "$endpoint/nope" -domain ads.example.net
  check tls_handshake 1 'Varnock check failed: GET https://127\.0\.0\.1:[0-9]+/health: [^\n]+'$'\n' \
    -endpoint "https://127.0.0.1:$port"
  check bad_option 2 'flag provided but not defined: -nope'$'\n''Usage of .*' -nope

  # The answers must be the stand-in's, not merely some success.
  grep -q '"component": "varnock-standin"' "$work/$build.health.out" ||
    { echo "valgrind: FAIL $build.health: no stand-in answer"; failures=$((failures + 1)); }
  grep -q '"decision": ' "$work/$build.domain.out" ||
    { echo "valgrind: FAIL $build.domain: no decision"; failures=$((failures + 1)); }
done

if ((failures)); then
  echo "valgrind: $failures of the runs failed"
  exit 1
fi
echo "valgrind: every run clean"
