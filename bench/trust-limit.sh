#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Measures how long each released executable (dist/) takes over an HTTPS
# health check when SSL_CERT_FILE is the costliest bundle it accepts: the
# largest size allowed, packed with the smallest certificates (self-signed
# EC roots, each a distinct subject), the check's own root last. This is what
# the size limit in client/trust_files.h is chosen by: the slowest
# architecture must stay well inside the five-second deadline. Foreign
# architectures run under qemu-user, as scripts/check-release.sh runs them.
# Writes bench/TRUST-LIMIT.md.
#   bench/trust-limit.sh [ARCH...]   (default: every executable in dist/)
# Tunables (environment): TRUST_LIMIT_RUNS (5).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${TRUST_LIMIT_RUNS:-5}
results=bench/TRUST-LIMIT.md

limit=$(($(sed -n 's/^inline constexpr std::size_t kMaxTrustFileBytes = \(.*\);$/\1/p' \
  client/trust_files.h)))
((limit > 0)) || { echo "trust-limit: no kMaxTrustFileBytes" >&2; exit 1; }

archs=("$@")
if ((${#archs[@]} == 0)); then
  mapfile -t archs < <(find dist -maxdepth 1 -name 'varnock-client-*-linux-*' \
    ! -name '*.cdx.json' -printf '%f\n' | sed 's/.*-linux-//' | sort)
fi
((${#archs[@]})) || { echo "trust-limit: nothing in dist/" >&2; exit 1; }

source scripts/scratch.sh
make_scratch varnock-trust-limit
make_throwaway_tls "$work" "varnock trust-limit CA"

# Distinct roots until the next one would not fit before the check's own.
echo "trust-limit: writing a bundle of $limit bytes" >&2
ca_size=$(stat -c %s "$work/ca.pem")
: >"$work/bundle.pem"
for ((i = 0; ; i++)); do
  openssl req -x509 -key "$work/ca.key" -subj "/CN=r$i" -days 2 \
    -out "$work/root.pem" 2>/dev/null
  size=$(stat -c %s "$work/bundle.pem")
  (($(stat -c %s "$work/root.pem") + size + ca_size <= limit)) || break
  cat "$work/root.pem" >>"$work/bundle.pem"
done
roots=$i
cat "$work/ca.pem" >>"$work/bundle.pem"
bundle_size=$(stat -c %s "$work/bundle.pem")

start_tls_nginx "$work/server.pem" "$work/server.key" \
  '{"ok":true,"component":"trust-limit","policy_version":1,"uptime_seconds":1}'

source scripts/architectures.sh
native=$(dpkg --print-architecture)
rows=()
for a in "${archs[@]}"; do
  exe=$(find dist -maxdepth 1 -name "varnock-client-*-linux-$a" | head -n 1)
  [[ -n $exe ]] || { echo "trust-limit: no executable for $a" >&2; exit 1; }
  run=("$exe")
  if [[ $a != "$native" ]]; then
    qemu=$(arch_qemu "$a")
    run=("$qemu" "$exe")
  fi
  times=()
  answered=0
  for ((r = 0; r < runs; r++)); do
    start=$EPOCHREALTIME
    status=0
    env -i SSL_CERT_FILE="$work/bundle.pem" "${run[@]}" \
      -endpoint "https://127.0.0.1:$nginx_port" >"$work/out" 2>"$work/err" || status=$?
    end=$EPOCHREALTIME
    if ((status == 0)); then
      answered=$((answered + 1))
    else
      echo "trust-limit: $a: status $status: $(cat "$work/err")" >&2
    fi
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')")
  done
  sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
  how=natively
  [[ $a != "$native" ]] && how="under ${run[0]}"
  rows+=("| $a | $how | $answered of $runs | $median s | ${sorted% } |")
  echo "trust-limit: $a: $answered of $runs answered, median $median s (${sorted% })" >&2
done

{
  echo "# A trust bundle at the size limit"
  echo
  echo "Written by \`bench/trust-limit.sh\` on $(date -u +%Y-%m-%d), $(nproc) CPUs ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)), $(qemu-aarch64 --version | head -n 1)."
  echo
  echo "An HTTPS health check against nginx on loopback with \`SSL_CERT_FILE\` a bundle of $bundle_size bytes (the limit is $limit): $roots distinct self-signed EC roots, then the check's own root. $runs runs per architecture; wall time from start to exit; a run that did not answer ended at the deadline. Emulation is slower than most hardware of the architecture; the deadline is 5 s."
  echo
  echo "| architecture | run | answered | median | all runs |"
  echo "|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
} >"$results"
echo "trust-limit: wrote $results" >&2
