#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Measures varnock-client, the shipped static amd64 executable of dist/,
# against curl side by side on loopback: wall time of a health check, a domain
# check, an HTTPS health check and a 20 MB reply, our CPU time on the large
# reply against a small one, and peak memory.
# Prints the ratios and writes them, with the machine and the versions, to
# bench/RESULTS.md, with the reason for each missed target as kept by hand in
# bench/misses.md. Needs root: the HTTPS case runs in a private mount
# namespace with a throwaway CA added to /etc/ssl/certs.
#
# Two floors, the least a program can spend on a check: bench/floor.c, a
# raw-socket client doing the same GET, and bench/tls-floor.c, a raw OpenSSL
# client doing it over verified TLS. Both are built statically in the Debian
# 13 root (scripts/build-root.sh), with the OpenSSL the executable links.
#
# Tunables (environment): BENCH_WARMUP (5), BENCH_MIN_RUNS (30),
# BENCH_RSS_RUNS (9), BENCH_PAIRS (60: interleaved runs of each pair),
# DIST_DIR (dist: where the executable is, made by scripts/release.sh amd64
# if missing).
#   bench/run.sh [--dirty]   --dirty: measure uncommitted work, its release
#                            built with scripts/release.sh --dirty
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

release_args=()
case ${1:-} in
  "") ;;
  --dirty) release_args=(--dirty) ;;
  *) echo "usage: $0 [--dirty]" >&2; exit 2 ;;
esac

warmup=${BENCH_WARMUP:-5}
min_runs=${BENCH_MIN_RUNS:-30}
rss_runs=${BENCH_RSS_RUNS:-9}
pairs=${BENCH_PAIRS:-60}
key=bench-key
results=bench/RESULTS.md

if ((EUID != 0)); then
  echo "bench: needs root (a private mount namespace for the HTTPS case)" >&2
  exit 1
fi

# --- tools -----------------------------------------------------------------
packages=(hyperfine jq time nginx-light openssl curl file binutils)
scripts/install-packages.sh bench "${packages[@]}"

# --- build -----------------------------------------------------------------
# What users run: the stripped static executable that scripts/release.sh
# builds in the Debian 13 root.
dist=${DIST_DIR:-dist}
[[ $dist == /* ]] || dist=$root/$dist
source scripts/manifest.sh
# The release names its program (with +dirty when it says so) in its list.
# --dirty measures the work tree as it is, so its release is built afresh.
ours=$(manifest_files "$dist" program amd64 2>/dev/null || true)
if [[ -z $ours || ${#release_args[@]} -gt 0 ]]; then
  echo "bench: building the amd64 program" \
    "(scripts/release.sh --no-image ${release_args[*]} amd64)" >&2
  scripts/release.sh --no-image ${release_args[@]+"${release_args[@]}"} amd64
  ours=$(manifest_files "$dist" program amd64)
fi
ours=$dist/$ours
bill=$ours.cdx.json

# The floors, in the root beside the checkout (its /tmp is its own).
build=build-bench
mkdir -p "$build"
if ! scripts/build-root.sh enter -- sh -c "
    gcc -O2 -static -o $build/floor bench/floor.c &&
    gcc -O2 -static -o $build/tls-floor bench/tls-floor.c \
      -lssl -lcrypto -lzstd -lz -pthread &&
    gcc -dumpfullversion >$build/root-gcc-version" >"$build/floors.log" 2>&1; then
  cat "$build/floors.log" >&2
  exit 1
fi
floor=$root/$build/floor
tls_floor=$root/$build/tls-floor

# The stand-in is only the server: this machine's build, with its libcurl.
cmake --preset host -B "$build/host" -DCMAKE_BUILD_TYPE=Release \
  -DVARNOCK_BUILD_TESTS=OFF >/dev/null
ninja -C "$build/host" varnock-standin
standin_bin=$root/$build/host/standin/varnock-standin

# Everything below talks to loopback only: no proxy may stand in between,
# and the trust store is the system's unless the HTTPS case says otherwise.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY \
  no_proxy NO_PROXY SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE

# --- servers ---------------------------------------------------------------
source scripts/scratch.sh
make_scratch varnock-bench

source scripts/standin.sh
if ! VARNOCK_STANDIN_KEY=$key start_standin "$standin_bin" "$work/standin.log"; then
  pids+=("$standin_pid")
  echo "bench: the stand-in did not start" >&2
  exit 1
fi
pids+=("$standin_pid")
standin=http://127.0.0.1:$standin_port

# The health reply nginx serves is the stand-in's own, so that every case
# decodes the same record.
mkdir "$work/www"
curl -sf "$standin/health" >"$work/www/health.json"
# A reply whose object closes in its first bytes, padded to 20 MiB.
{
  cat "$work/www/health.json"
  head -c $((20 * 1024 * 1024)) /dev/zero | tr '\0' ' '
} >"$work/www/large.json"

# Throwaway CA and a server certificate for 127.0.0.1.
make_throwaway_tls "$work" "varnock bench throwaway CA"

# The system's roots plus the throwaway CA, in both forms programs look for:
# the bundle and a hashed link. The copy keeps the system's links as links.
certs=$work/certs
cp -a /etc/ssl/certs "$certs"
rm -f "$certs/ca-certificates.crt"
cat /etc/ssl/certs/ca-certificates.crt "$work/ca.pem" >"$certs/ca-certificates.crt"
cp "$work/ca.pem" "$certs/varnock-bench-ca.pem"
openssl rehash "$certs" 2>/dev/null || c_rehash "$certs" >/dev/null

# Runs a command with that copy over /etc/ssl/certs, visible to it alone, and
# without the variables that would name a trust store.
with_test_roots() {
  unshare -m -- sh -c 'mount --bind "$1" /etc/ssl/certs && shift && exec "$@"' \
    sh "$certs" env -u SSL_CERT_FILE -u SSL_CERT_DIR -u CURL_CA_BUNDLE "$@"
}

pick_port() { echo $((20000 + RANDOM % 40000)); }

start_nginx() {
  local tls_port=$1 plain_port=$2 kind
  {
    echo "daemon off;"
    echo "master_process off;"
    echo "pid $work/nginx.pid;"
    echo "error_log $work/nginx.log;"
    echo "events {}"
    echo "http {"
    for kind in client_body proxy fastcgi uwsgi scgi; do
      echo "  ${kind}_temp_path $work/${kind}_temp;"
    done
    echo "  access_log off;"
    echo "  default_type application/json;"
    echo "  server {"
    echo "    listen 127.0.0.1:$tls_port ssl http2;"
    echo "    ssl_certificate $work/server.pem;"
    echo "    ssl_certificate_key $work/server.key;"
    echo "    location = /health { alias $work/www/health.json; }"
    echo "  }"
    echo "  server {"
    echo "    listen 127.0.0.1:$plain_port;"
    echo "    location = /health { alias $work/www/large.json; }"
    echo "  }"
    echo "}"
  } >"$work/nginx.conf"
  nginx -e "$work/nginx.log" -p "$work" -c "$work/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 100); do
    if ! kill -0 "$nginx_pid" 2>/dev/null; then return 1; fi
    if curl -sf -o /dev/null -k "https://127.0.0.1:$tls_port/health" &&
      curl -sf -o /dev/null "http://127.0.0.1:$plain_port/health"; then
      return 0
    fi
    sleep 0.05
  done
  return 1
}

# Free ports are picked at random; another listener may win the race, so try
# a few pairs.
started=
for _ in 1 2 3 4 5; do
  tls_port=$(pick_port)
  plain_port=$(pick_port)
  ((tls_port != plain_port)) || continue
  if start_nginx "$tls_port" "$plain_port"; then
    pids+=("$nginx_pid")
    started=1
    break
  fi
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
done
if [[ -z $started ]]; then
  echo "bench: nginx did not start:" >&2
  cat "$work/nginx.log" >&2
  exit 1
fi
https=https://127.0.0.1:$tls_port
large=http://127.0.0.1:$plain_port

# The TLS floor must do the whole job, verification included: it answers
# with the throwaway CA in the trust store and refuses without it.
if ! tls_reply=$(with_test_roots "$tls_floor" 127.0.0.1 "$tls_port" /health) ||
  [[ $tls_reply != "$(cat "$work/www/health.json")" ]]; then
  echo "bench: the TLS floor did not fetch the health record over TLS" >&2
  exit 1
fi
if "$tls_floor" 127.0.0.1 "$tls_port" /health >/dev/null 2>&1; then
  echo "bench: the TLS floor accepted a server that no trusted root signed" >&2
  exit 1
fi

# --- measurements ----------------------------------------------------------
q() { printf '%q' "$1"; }
ours_q=$(q "$ours")
domain_body='{"domain":"ads.example.net","journey_alias":"j7.demo"}'
curl_domain=(curl -s -X POST -H 'Content-Type: application/json'
  -H "X-Varnock-Service-Key: $key" -d "$domain_body" "$standin/v1/domain")
# curl -s exits with 0 on a rejection too: make sure it is answered before
# timing it.
domain_reply=$("${curl_domain[@]}")
if [[ $domain_reply != *'"decision"'* ]]; then
  echo "bench: the stand-in did not answer curl's domain check: $domain_reply" >&2
  exit 1
fi

# Every command is started directly (-N), so no shell's start-up is in the
# figures; the pipe needs one, and its `sh -c` is counted as part of it.
hyperfine=(hyperfine -N --warmup "$warmup" --min-runs "$min_runs")

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
export VARNOCK_SERVICE_KEY=$key
echo
echo "== health check"
"${hyperfine[@]}" --export-json "$work/health.json" \
  -n varnock-client "$ours_q -endpoint $standin" \
  -n "curl -s" "curl -s $standin/health" \
  -n "curl -s | jq ." "sh -c $(q "curl -s $standin/health | jq .")" \
  -n floor "$(q "$floor") 127.0.0.1 $standin_port /health"
echo
echo "== domain check"
"${hyperfine[@]}" --export-json "$work/domain.json" \
  -n varnock-client "$ours_q -endpoint $standin -domain ads.example.net -alias j7.demo" \
  -n "curl -s -X POST" "$(printf '%q ' "${curl_domain[@]}")"

# Interleaved pairs: hyperfine runs each command of a pair once, in turn,
# BENCH_PAIRS times, so that a drift in the machine's speed hits both alike;
# the figure is the median of the per-pair ratios, with their spread.
# Set `wrap` to run each pair through a command (with_test_roots).
interleave() {
  local name=$1
  shift
  for ((i = 0; i < pairs; i++)); do
    ${wrap[@]+"${wrap[@]}"} hyperfine -N --runs 1 --style none \
      --export-json "$work/$name-pair-$i.json" "$@" >/dev/null 2>&1
  done
}
wrap=()
echo
echo "== interleaved pairs ($pairs each): health check, domain check, HTTPS health check, the floors"
interleave health-pairs -n varnock-client "$ours_q -endpoint $standin" \
  -n "curl -s" "curl -s $standin/health" \
  -n floor "$(q "$floor") 127.0.0.1 $standin_port /health"
interleave domain-pairs \
  -n varnock-client "$ours_q -endpoint $standin -domain ads.example.net -alias j7.demo" \
  -n "curl -s -X POST" "$(printf '%q ' "${curl_domain[@]}")"
wrap=(with_test_roots)
interleave https-pairs -n varnock-client "$ours_q -endpoint $https" \
  -n tls-floor "$(q "$tls_floor") 127.0.0.1 $tls_port /health" \
  -n "curl -s" "curl -s $https/health"
wrap=()

echo
echo "== HTTPS health check, system trust store with a throwaway CA"
with_test_roots "${hyperfine[@]}" --export-json "$work/https.json" \
  -n varnock-client "$ours_q -endpoint $https" \
  -n "curl -s" "curl -s $https/health" \
  -n tls-floor "$(q "$tls_floor") 127.0.0.1 $tls_port /health"
echo
echo "== 20 MB reply"
"${hyperfine[@]}" --export-json "$work/large.json" \
  -n varnock-client "$ours_q -endpoint $large" \
  -n "curl -s" "curl -s $large/health"

echo
echo "== peak RSS, median of $rss_runs runs each (shown in the table below)"
rss() { bench/peak-rss.sh "$rss_runs" "$@"; }
rss_health_ours=$(rss "$ours" -endpoint "$standin")
rss_health_curl=$(rss curl -s "$standin/health")
rss_domain_ours=$(rss "$ours" -endpoint "$standin" -domain ads.example.net -alias j7.demo)
rss_domain_curl=$(rss "${curl_domain[@]}")
rss_https_ours=$(with_test_roots bench/peak-rss.sh "$rss_runs" "$ours" -endpoint "$https")
rss_https_curl=$(with_test_roots bench/peak-rss.sh "$rss_runs" curl -s "$https/health")
rss_https_tls_floor=$(with_test_roots bench/peak-rss.sh "$rss_runs" "$tls_floor" 127.0.0.1 "$tls_port" /health)
rss_large_ours=$(rss "$ours" -endpoint "$large")
rss_large_curl=$(rss curl -s "$large/health")
unset VARNOCK_SERVICE_KEY
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# --- results ---------------------------------------------------------------
# Wall time is hyperfine's median; CPU time is its mean user + system time.
wall() { jq ".results[$2].median" "$work/$1.json"; }
cpu() { jq ".results[$2].user + .results[$2].system" "$work/$1.json"; }

# A timing row: name, target ratio (empty for none), our seconds, the
# peer's and, for a pair, both CPU times. Wall time suffers most from other
# load on the machine; the CPU ratio shows whether a gap is our own work.
row() {
  jq -nr --arg name "$1" --arg target "$2" --argjson ours "$3" \
    --argjson peer "$4" --arg cpu_ours "${5:-}" --arg cpu_peer "${6:-}" '
    def show: (. * 1000 * 10 | round / 10 | tostring) + " ms";
    def times: (. * 100 | round / 100 | tostring) + "×";
    ($ours / $peer) as $ratio
    | "| \($name) | \($ours | show) | \($peer | show) | \($ratio | times) | "
      + (if $target == "" then "— | — |"
         else "≤ \($target)× | \(if $ratio <= ($target | tonumber) then "pass" else "miss" end) |"
         end)
      + (if $cpu_ours == "" then " — |"
         else " \($cpu_ours | tonumber | show) / \($cpu_peer | tonumber | show) = \(($cpu_ours | tonumber) / ($cpu_peer | tonumber) | times) |"
         end)'
}
# A peak RSS row: name, our KiB, the peer's, and "-" after them for a row
# without a target; the target is on our own peak.
rss_row() {
  jq -nr --arg name "$1" --argjson ours "$2" --argjson peer "$3" \
    --arg judged "${4:-yes}" '
    def mib: (. / 1024 * 10 | round / 10 | tostring) + " MiB";
    "| \($name) | \($ours | mib) | \($peer | mib) | "
    + "\($ours / $peer * 100 | round / 100)× | "
    + (if $judged == "-" then "— | —"
       else "≤ 5 MiB | " + (if $ours <= 5 * 1024 then "pass" else "miss" end) end)
    + " | — |"'
}

# The per-pair ratios OURS / PEER of one measure ("wall": the run's time,
# "cpu": user + system) over a set of interleaved pairs, as a table row:
# NAME TARGET SET MEASURE OURS_INDEX PEER_INDEX.
pair_row() {
  jq -rs --arg name "$1" --arg target "$2" --arg measure "$4" \
    --argjson a "$5" --argjson b "$6" '
    def value(r): if $measure == "wall" then r.times[0] else r.user + r.system end;
    def show: (. * 1000 * 10 | round / 10 | tostring) + " ms";
    def times: (. * 100 | round / 100 | tostring) + "×";
    def median: sort | if length % 2 == 1 then .[length / 2 | floor]
                       else (.[length / 2 - 1] + .[length / 2]) / 2 end;
    def quartile(q): sort | .[((length - 1) * q) | round];
    [.[] | .results | [value(.[$a]), value(.[$b])]] as $runs
    | [$runs[] | .[0] / .[1]] as $ratios
    | ($ratios | median) as $ratio
    | "| \($name) | \([$runs[] | .[0]] | median | show) | \([$runs[] | .[1]] | median | show) | \($ratio | times) (quartiles \($ratios | quartile(0.25) | times)–\($ratios | quartile(0.75) | times), \($ratios | length) pairs) | "
      + (if $target == "" then "— | — |"
         else "≤ \($target)× | \(if $ratio <= ($target | tonumber) then "pass" else "miss" end) |" end)
      + " — |"' "$work/$3"-pair-*.json
}

# Wall times of a pair, then CPU times: FILE OURS_INDEX PEER_INDEX.
pair() { echo "$(wall "$1" "$2") $(wall "$1" "$3") $(cpu "$1" "$2") $(cpu "$1" "$3")"; }

table() {
  echo "| case | varnock-client | peer | ours / peer | target | result | CPU (user+sys) ours / peer |"
  echo "|---|---|---|---|---|---|---|"
  row "health check vs \`curl -s\`, wall" "" $(pair health 0 1)
  row "health check vs \`curl -s \| jq .\`, wall" "" $(pair health 0 2)
  row "health check vs the floor (raw socket), wall" "" $(pair health 0 3)
  pair_row "health check vs \`curl -s\`, wall, interleaved" 0.25 health-pairs wall 0 1
  pair_row "domain check vs \`curl -s -X POST\`, wall, interleaved" 0.25 domain-pairs wall 0 1
  pair_row "health check vs the floor, CPU (user+sys), interleaved" 1.5 health-pairs cpu 0 2
  pair_row "health check vs the floor, wall, interleaved" "" health-pairs wall 0 2
  pair_row "HTTPS health check vs the TLS floor, CPU (user+sys), interleaved" 1.1 https-pairs cpu 0 1
  pair_row "HTTPS health check vs the TLS floor, wall, interleaved" "" https-pairs wall 0 1
  pair_row "HTTPS health check vs \`curl -s\`, wall, interleaved" "" https-pairs wall 0 2
  row "domain check vs \`curl -s -X POST\`, wall" "" $(pair domain 0 1)
  row "HTTPS health check vs \`curl -s\`, wall" "" $(pair https 0 1)
  row "HTTPS health check vs the TLS floor, wall" "" $(pair https 0 2)
  row "20 MB reply vs \`curl -s\`, wall" 0.25 $(pair large 0 1)
  row "20 MB reply vs our health check, our CPU (user+sys)" 1.2 \
    "$(cpu large 0)" "$(cpu health 0)"
  rss_row "peak RSS, health check" "$rss_health_ours" "$rss_health_curl"
  rss_row "peak RSS, domain check" "$rss_domain_ours" "$rss_domain_curl"
  rss_row "peak RSS, HTTPS health check" "$rss_https_ours" "$rss_https_curl"
  rss_row "peak RSS, HTTPS health check vs the TLS floor" "$rss_https_ours" "$rss_https_tls_floor" -
  rss_row "peak RSS, 20 MB reply" "$rss_large_ours" "$rss_large_curl"
}

# What the executable and the TLS floor link, as the bill names it and as
# OpenSSL's own version string inside each says.
component() { jq -r --arg n "$1" '.components[] | select(.name == $n) | .version' "$bill" 2>/dev/null || true; }
openssl_in() {
  local found
  found=$(strings "$1" | grep -E '^OpenSSL [0-9]' | head -n 1 || true)
  echo "${found:-OpenSSL (version not found)}"
}
our_curl="built from Debian's curl source package $(component curl)"
# Stripped sizes: the executable ships stripped; the floors are stripped here.
strip -o "$work/floor.stripped" "$floor"
strip -o "$work/tls-floor.stripped" "$tls_floor"
size() { stat -c %s "$1" | sed ':a; s/\B[0-9]\{3\}\>/,&/; ta'; }

# For each case that misses its target: its figure, and the reason kept by
# hand under the case's name in bench/misses.md.
misses() {
  awk -F' [|] ' '
    FNR == NR {
      if ($0 ~ /^## /) { key = substr($0, 4); next }
      if (key == "" || $0 == "") next
      if (key in reason) reason[key] = reason[key] " " $0
      else reason[key] = $0
      next
    }
    $6 == "miss" {
      name = substr($1, 3)
      print "- **" name "**: " $2 " (peer " $3 "), " $4 ", target " $5 "."
      if (name in reason) print "  " reason[name]
      else print "  No reason is recorded in `bench/misses.md`."
    }' bench/misses.md -
}

{
  echo "# Benchmark results: the shipped amd64 executable"
  echo
  echo "Written by \`bench/run.sh\`; do not edit by hand."
  if awk -v load="${load_before%% *}" -v cpus="$(nproc)" 'BEGIN { exit !(load > cpus) }'; then
    echo
    echo "**The machine was busy** (load average ${load_before%% *} on $(nproc) CPUs when the timing began, ${load_after%% *} when it ended):"
    echo "wall times are inflated and noisy; the CPU column is the steadier comparison."
  fi
  echo
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "- Program: \`${ours#"$root/"}\` (static, stripped, built by scripts/release.sh in the Debian 13 root), $(size "$ours") bytes; libcurl ${our_curl}; $(openssl_in "$ours"); the bill's libssl-dev $(component libssl-dev)"
  echo "- Machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), Linux $(uname -r), load average (1, 5, 15 min) just before the timing: $load_before, just after: $load_after"
  echo "- Peer: $(curl -V | head -n 1)"
  echo "- Server: $(nginx -v 2>&1 | sed 's/^nginx version: //') (HTTPS case: static file, TLS with a throwaway CA, HTTP/2 offered; 20 MB case: static file over HTTP), varnock-standin (health and domain cases)"
  echo "- Floors, built with \`gcc -O2 -static\` (GCC $(cat "$build/root-gcc-version")) in the Debian 13 root: bench/floor.c, a raw-socket client doing the same GET and printing the body, $(size "$work/floor.stripped") bytes stripped; bench/tls-floor.c, the same over TLS with $(openssl_in "$tls_floor") linked statically, verifying the server against the hashed roots in /etc/ssl/certs (HTTP/1.1, no ALPN, where varnock-client and curl take HTTP/2), $(size "$work/tls-floor.stripped") bytes stripped"
  echo "- Method: $(hyperfine --version), every command started without a shell (\`-N\`; the pipe runs as \`sh -c '…'\`), --warmup $warmup, --min-runs $min_runs; wall time is the median, CPU time the mean user+sys; peak RSS is the median of $rss_runs runs of \`/usr/bin/time -f %M\`. The HTTPS case runs in a private mount namespace where /etc/ssl/certs carries the throwaway CA in the bundle and as a hashed link, with SSL_CERT_FILE, SSL_CERT_DIR and CURL_CA_BUNDLE unset; neither varnock-client nor curl is given a CA option. Rows marked *interleaved*: $pairs pairs, each hyperfine \`--runs 1\` over both commands in turn; the figure is the median of the per-pair ratios (quartiles and count in brackets); the two times shown are the medians of each command's own runs."
  echo
  table >"$work/table.md"
  cat "$work/table.md"
  missed=$(misses <"$work/table.md")
  if [[ -n $missed ]]; then
    echo
    echo "## Missed targets"
    echo
    echo "Reasons from \`bench/misses.md\`, kept by hand."
    echo
    echo "$missed"
  fi
} >"$work/results.md"
# The start-up counts (bench/start-up.sh) are the file's last section, kept.
if [[ -f $results ]] && grep -q '^## Start-up' "$results"; then
  echo >>"$work/results.md"
  sed -n '/^## Start-up/,$p' "$results" >>"$work/results.md"
fi
cp "$work/results.md" "$results"

echo
cat "$work/table.md"
if [[ -n $missed ]]; then
  echo
  echo "$missed"
fi
echo
echo "bench: written to $results"
