#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Builds the libFuzzer targets with clang into build-fuzz/ (the preset
# fuzz) and runs each one
# for FUZZ_SECONDS (default 60) on a copy of its seed corpus. Exits non-zero
# when a target crashes or breaks one of its checks; the input that did it is
# kept in build-fuzz/artifacts/<target>/.
# `scripts/fuzz.sh build` only builds, `scripts/fuzz.sh run` only runs.
# Needs the Debian packages clang and libclang-rt-dev (the runtime of the
# release's clang: libclang-rt-14-dev on Debian 12, -19- on Debian 13).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build_dir=build-fuzz
targets=(reply_decoder_fuzz flags_fuzz json_escape_fuzz)
declare -A max_len=(
  [reply_decoder_fuzz]=70000  # beyond the 64 KiB that the transport feeds
  [flags_fuzz]=4096
  [json_escape_fuzz]=4096
)
declare -A dict=(
  [reply_decoder_fuzz]=fuzz/reply_decoder.dict
  [flags_fuzz]=fuzz/flags.dict
)

mode=${1:-all}
case $mode in
  build | all | run) ;;
  *) echo "usage: $0 [build|run]" >&2; exit 2 ;;
esac
if [[ $mode != run ]]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz --target "${targets[@]}"
fi
[[ $mode == build ]] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=()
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
  if [[ -n ${dict[$target]:-} ]]; then options+=(-dict="${dict[$target]}"); fi
  echo "fuzz: $target for ${seconds}s"
  if ! "$build_dir/fuzz/$target" "${options[@]}" "$work/$target" \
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
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a failure"
