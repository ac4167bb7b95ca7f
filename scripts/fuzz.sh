#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Builds the libFuzzer targets with clang into build-fuzz/ (the preset
# fuzz), with the reply decoder's unit tests beside them, and runs the tests
# and then each target for FUZZ_SECONDS (default 60) on a copy of its seed
# corpus. Exits non-zero when a test fails, or a target crashes or breaks
# one of its checks; the input that did it is kept in
# build-fuzz/artifacts/<target>/.
#
# Both are built and run in the fuzzing root (scripts/build-root.sh --fuzz):
# Debian 13's clang against the libstdc++ and Boost the program ships with,
# upgraded as the release's root is, so that what is fuzzed parses as the
# shipped program does (the JSON mender mends for that Boost's parser).
# `scripts/fuzz.sh build` only builds (and needs the network, for the root),
# `scripts/fuzz.sh run` only runs.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build_dir=build-fuzz
# One line a target: its name (fuzz/<name>.cpp, fuzz/corpus/<name>/), the
# longest input it is given, and its dictionary (- for none).
targets_table="\
reply_decoder_fuzz    70000  fuzz/reply_decoder.dict  # beyond the 64 KiB the transport feeds
content_decoder_fuzz  16384  -  # its bounds come from the input, small
flags_fuzz            4096   fuzz/flags.dict
json_escape_fuzz      4096   -
"
targets=()
declare -A max_len dict
while read -r name length dictionary _; do
  [[ -n $name ]] || continue
  targets+=("$name")
  max_len[$name]=$length
  dict[$name]=$dictionary
done <<<"$targets_table"

in_root() { scripts/build-root.sh --fuzz enter -- "$@"; }

mode=${1:-all}
case $mode in
  build | all | run) ;;
  *) echo "usage: $0 [build|run]" >&2; exit 2 ;;
esac
if [[ $mode != run ]]; then
  scripts/build-root.sh --fuzz upgrade
  # A build directory configured elsewhere (on this machine, before the
  # fuzzers moved into the root) names paths the root has not.
  if [[ -f $build_dir/CMakeCache.txt ]] &&
    ! grep -qx 'CMAKE_HOME_DIRECTORY:INTERNAL=/src' "$build_dir/CMakeCache.txt"; then
    rm -rf "$build_dir"
  fi
  in_root sh -c 'cmake --preset fuzz >/dev/null &&
    cmake --build --preset fuzz --target "$@"' build \
    reply_decoder_tests "${targets[@]}"
  # Their Boost and libstdc++ must be the release's: both roots take the
  # newest, so they differ only when one was upgraded and the other not.
  release_root=$(scripts/build-root.sh name)
  if [[ -f $release_root/.complete ]]; then
    native=$(dpkg --print-architecture)
    versions() {
      chroot "$1" dpkg-query -W -f '${Package} ${Version}\n' \
        "libboost-json1.83-dev:$native" "libstdc++-14-dev:$native" 2>&1
    }
    fuzz_versions=$(versions "$(scripts/build-root.sh --fuzz name)")
    release_versions=$(versions "$release_root")
    if [[ $fuzz_versions != "$release_versions" ]]; then
      echo "fuzz: the fuzzing root's libraries are not the release's:" >&2
      diff <(echo "$release_versions") <(echo "$fuzz_versions") >&2 || true
      echo "fuzz: upgrade both (scripts/release.sh, scripts/fuzz.sh build)" >&2
      exit 1
    fi
  fi
fi
[[ $mode == build ]] && exit 0

# Inside the root, /tmp is its own: the corpora are copied into the build.
work=$build_dir/runs
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

failed=()
echo "fuzz: the reply decoder's unit tests"
if ! in_root "$build_dir/fuzz/reply_decoder_tests" --gtest_brief=1 \
    >"$work/reply_decoder_tests.log" 2>&1; then
  tail -n 60 "$work/reply_decoder_tests.log"
  failed+=(reply_decoder_tests)
else
  tail -n 1 "$work/reply_decoder_tests.log"
fi
for target in "${targets[@]}"; do
  # The run adds what it finds to the copy, never to the committed seeds.
  cp -r "fuzz/corpus/$target" "$work/$target"
  artifacts="$build_dir/artifacts/$target"
  mkdir -p "$artifacts"
  options=(
    -max_total_time="$seconds"
    -max_len="${max_len[$target]}"
    -timeout=10
    -rss_limit_mb=2048
    -print_final_stats=1
    -artifact_prefix="$artifacts/"
  )
  if [[ ${dict[$target]} != - ]]; then options+=(-dict="${dict[$target]}"); fi
  echo "fuzz: $target for ${seconds}s"
  if ! in_root "$build_dir/fuzz/$target" "${options[@]}" "$work/$target" \
      >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    failed+=("$target")
  else
    grep -E '^stat::(number_of_executed_units|new_units_added)|^Done' \
      "$work/$target.log" || true
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: FAILED: ${failed[*]} (inputs in $build_dir/artifacts/)"
  exit 1
fi
echo "fuzz: the reply decoder's tests passed, ${#targets[@]} targets ran" \
  "${seconds}s each without a failure"
