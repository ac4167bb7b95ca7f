#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Runs a command RUNS times and prints the median of its peak resident set
# sizes in KiB, as /usr/bin/time measures them. Fails if any run fails, so a
# broken exchange is never measured as a small one.
# Usage: bench/peak-rss.sh RUNS COMMAND [ARG...]
set -euo pipefail

runs=$1
shift
sizes=$(mktemp)
trap 'rm -f "$sizes"' EXIT

for ((i = 0; i < runs; i++)); do
  if ! /usr/bin/time -a -o "$sizes" -f %M "$@" >/dev/null 2>&1; then
    echo "peak-rss: failed: $*" >&2
    exit 1
  fi
done
sort -n "$sizes" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
