#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Counts the guest instructions of one plain health check, against the
# stand-in service on loopback, for each executable the release listed in
# dist/MANIFEST (DIST_DIR), each under its qemu-user (amd64 too, under
# qemu-x86_64, so that every architecture is counted the same way). qemu logs each block as it
# translates it (-d in_asm: its instructions) and each time it runs one
# (-d exec, with nochain so that no block runs unlogged); their join is the
# count. The median of BENCH_STARTUP_RUNS (5) runs is kept: the poll loop
# makes a run's count vary a little.
# Writes the counts, against the target (each at most 1.5 times amd64's),
# as the last section of bench/RESULTS.md, and fails when one misses it.
# Beside them, the share of the amd64 code layout that still matches the
# release's link (RELEASE_BUILD_DIR), which a stale layout would cost.
#   bench/start-up.sh [ARCH...]   (default: every architecture released)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=${BENCH_STARTUP_RUNS:-5}
target=1.5
results=bench/RESULTS.md
heading="## Start-up: guest instructions of a health check, per architecture"
dist=${DIST_DIR:-dist}
[[ $dist == /* ]] || dist=$root/$dist
layout_map=${RELEASE_BUILD_DIR:-build-release}/amd64/varnock-client.map
[[ $layout_map == /* ]] || layout_map=$root/$layout_map

source scripts/manifest.sh
archs=("$@")
if ((${#archs[@]} == 0)); then
  mapfile -t archs < <(manifest_archs "$dist")
fi
[[ " ${archs[*]} " == *" amd64 "* ]] ||
  { echo "start-up: amd64 is the reference and must be among ${archs[*]:-the architectures}" >&2; exit 1; }

source scripts/architectures.sh

# The stand-in is only the server: this machine's build, as bench/run.sh's.
build=build-bench
cmake -S . -B "$build/host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVARNOCK_SYSTEM_CURL=ON -DVARNOCK_BUILD_TESTS=OFF >/dev/null
ninja -C "$build/host" varnock-standin >/dev/null

source scripts/scratch.sh
make_scratch varnock-start-up
source scripts/standin.sh
start_standin "$root/$build/host/standin/varnock-standin" "$work/standin.log" ||
  { pids+=("$standin_pid"); exit 1; }
pids+=("$standin_pid")

# Instructions of one run: each block's count, from its latest translation,
# added every time the block starts. Addresses are compared without their
# leading zeros, which the two logs write differently.
count() {  # QEMU EXECUTABLE
  env -i "$1" -d in_asm,exec,nochain -D "$work/qemu.log" "$2" \
    -endpoint "http://127.0.0.1:$standin_port" >"$work/out" 2>&1 ||
    { echo "start-up: $2 failed: $(head -c 300 "$work/out")" >&2; return 1; }
  grep -q '"ok": true' "$work/out" ||
    { echo "start-up: $2: not a health reply: $(head -c 300 "$work/out")" >&2; return 1; }
  awk '
    function key(a) { sub(/^0x/, "", a); sub(/^0+/, "", a); return a }
    /^IN:/ { block = 1; pc = ""; n = 0; next }
    block && /^0x[0-9a-f]+:/ { if (pc == "") pc = key(substr($1, 1, length($1) - 1)); n++; next }
    block && /^$/ { if (pc != "") size[pc] = n; block = 0; next }
    /^Trace / {
      split($0, f, /[[\/]/)
      pc = key(f[3])
      if (!(pc in size)) { missing++; next }
      total += size[pc]
    }
    END {
      if (missing) { print "start-up: " missing " blocks ran untranslated" > "/dev/stderr"; exit 1 }
      print total
    }' "$work/qemu.log"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A counts spread versions
for a in "${archs[@]}"; do
  exe=$(manifest_files "$dist" program "$a")
  [[ -n $exe ]] || { echo "start-up: no $a executable in $dist/MANIFEST" >&2; exit 1; }
  exe=$dist/$exe
  qemu=$(arch_qemu "$a")
  versions[$a]=$("$qemu" --version | head -n 1)
  for ((i = 0; i < runs; i++)); do count "$qemu" "$exe"; done >"$work/$a.counts"
  counts[$a]=$(median <"$work/$a.counts")
  spread[$a]="$(sort -n "$work/$a.counts" | head -n 1)–$(sort -n "$work/$a.counts" | tail -n 1)"
  echo "start-up: $a: ${counts[$a]} instructions (median of $runs; ${spread[$a]})" >&2
done

misses=0
{
  echo "$heading"
  echo
  echo "Written by \`bench/start-up.sh\`, $(date -u '+%Y-%m-%d %H:%M UTC'); do not edit by hand."
  echo "Guest instructions of one plain health check against the stand-in on loopback, each executable of \`${dist#"$root/"}\` under its qemu-user (amd64 under qemu-x86_64), counted by joining \`-d in_asm\` (each block's instructions) with \`-d exec,nochain\` (each block run); median of $runs runs, the lowest and highest in brackets. Target: each at most ${target}× amd64's."
  echo
  echo "| architecture | qemu | instructions | × amd64 | target | result |"
  echo "|---|---|---|---|---|---|"
  for a in "${archs[@]}"; do
    ratio=$(awk -v n="${counts[$a]}" -v d="${counts[amd64]}" 'BEGIN { printf "%.2f", n / d }')
    if awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r <= t) }'; then
      result=pass
    else
      result=miss
      misses=$((misses + 1))
    fi
    echo "| $a | ${versions[$a]} | ${counts[$a]} (${spread[$a]}) | ${ratio}× | ≤ ${target}× | $result |"
  done
  # A stale layout costs start-up, never correctness: its share is measured
  # here, and the test command stops only below the floor.
  echo
  if [[ -f $layout_map ]]; then
    echo "Code layout of amd64 (\`cmd/varnock-client/text-order.ld\` against the release's link map, \`scripts/sbom/sbom.py text-order\`): $(scripts/sbom/sbom.py text-order --share "$layout_map")."
  else
    echo "Code layout of amd64: not measured, no link map at \`${layout_map#"$root/"}\` (scripts/release.sh writes it)."
  fi
} >"$work/section.md"
# Whatever bench/run.sh wrote stays; this section replaces the last one.
if [[ -f $results ]]; then
  awk -v h="$heading" '$0 == h { exit } { line[NR] = $0 }
    END { n = NR; while (n > 0 && line[n] == "") n--
          for (i = 1; i <= n; i++) print line[i]; if (n) print "" }' "$results" >"$work/results.md"
fi
cat "$work/section.md" >>"$work/results.md"
cp "$work/results.md" "$results"
cat "$work/section.md"
echo "start-up: written to $results" >&2
((misses == 0))
