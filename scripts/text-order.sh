#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Writes cmd/varnock-client/text-order.ld: the order in which the static
# program's code is laid out, so that the code a check runs sits together.
#
# The kernel maps an executable's code 64 KiB around each page that faults,
# and counts all of it in the process's memory. Laid out as the libraries
# come, the code of one check is spread over nearly every 64 KiB of the
# program's 4 MiB; gathered at the front, it takes a few. The code a plain
# http check runs comes first, then what a TLS check adds.
#
#   scripts/text-order.sh
#
# Builds the amd64 program in the Debian 13 build root as it ships
# (RelWithDebInfo: another build type names the compiler's copies of our
# functions differently), in build-text-order-RelWithDebInfo/ with a link
# map, runs a health check, a domain check and TLS
# health checks (against nginx with a throwaway CA, roots given as a file and
# as a hashed directory) under valgrind's callgrind, and lists every input
# section that holds a function they ran. A section the libraries no longer
# have matches nothing at link time, so a stale list costs layout, never
# correctness; run this again after a change of libraries or of the code a
# check runs (scripts/sbom/sbom.py text-order, in the test command, says when).
# Only amd64 has the list: callgrind does not run under qemu-user. Needs:
# valgrind, nginx-light, openssl, and the stand-in built in build/
# (BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=cmd/varnock-client/text-order.ld

scripts/install-packages.sh text-order valgrind nginx-light openssl

# Builds the program of one build type in the Debian 13 build root, as it
# ships (its link map beside it); sets client and map. The runs below are on
# this machine: a static program runs anywhere.
build() {
  local dir=build-text-order-$1
  map=$root/$dir/varnock-client.map
  scripts/build-root.sh enter -- sh -c "cmake --preset static -B $dir \
    -DCMAKE_BUILD_TYPE=$1 &&
    rm -f $dir/cmd/varnock-client/varnock-client $dir/varnock-client.map &&
    ninja -C $dir varnock-client" >/dev/null 2>&1 ||
    { echo "text-order: the $1 build failed" >&2; exit 1; }
  client=$root/$dir/cmd/varnock-client/varnock-client
}
build RelWithDebInfo

unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY \
  no_proxy NO_PROXY SSL_CERT_FILE SSL_CERT_DIR

source scripts/scratch.sh
make_scratch varnock-text-order

source scripts/standin.sh
VARNOCK_STANDIN_KEY=order-key \
  start_standin "${BUILD_DIR:-build}/standin/varnock-standin" "$work/standin.log" ||
  { echo "text-order: the stand-in did not start" >&2; exit 1; }
pids+=("$standin_pid")

make_throwaway_tls "$work" "varnock text order CA"
mkdir "$work/certs" "$work/www"
cp "$work/ca.pem" "$work/certs/"
openssl rehash "$work/certs"
echo '{"ok":true,"component":"order","policy_version":1,"uptime_seconds":1}' \
  >"$work/www/health.json"

tls_port=
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  cat >"$work/nginx.conf" <<EOF
daemon off;
master_process off;
pid $work/nginx.pid;
error_log $work/nginx.log;
events {}
http {
  client_body_temp_path $work/client_body_temp;
  proxy_temp_path $work/proxy_temp;
  fastcgi_temp_path $work/fastcgi_temp;
  uwsgi_temp_path $work/uwsgi_temp;
  scgi_temp_path $work/scgi_temp;
  access_log off;
  default_type application/json;
  server {
    listen 127.0.0.1:$port ssl http2;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    location = /health { alias $work/www/health.json; }
  }
}
EOF
  nginx -e "$work/nginx.log" -p "$work" -c "$work/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 50); do
    if SSL_CERT_FILE=$work/ca.pem "$client" \
      -endpoint "https://127.0.0.1:$port" >/dev/null 2>&1; then
      tls_port=$port
      break
    fi
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -n $tls_port ]]; then
    pids+=("$nginx_pid")
    break
  fi
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
done
[[ -n $tls_port ]] || { echo "text-order: nginx did not start" >&2; exit 1; }

# The functions one run executes (or calls), by their symbol names, one a
# line: NAME ENVIRONMENT... -- ARGUMENTS...
executed() {
  local name=$1 environment=()
  shift
  while [[ $1 != -- ]]; do
    environment+=("$1")
    shift
  done
  shift
  env "${environment[@]}" valgrind -q --tool=callgrind --demangle=no \
    --callgrind-out-file="$work/$name.callgrind" "$client" "$@" \
    >/dev/null 2>&1 || true
  sed -n 's/^c\{0,1\}fn=([0-9]*) //p' "$work/$name.callgrind"
}
# The C library picks a variant of its string functions for the processor
# at hand (valgrind's is not the machine's): a family's variants go
# wherever the one that ran goes.
variants() { # NAMES SYMBOLS
  local isa='sse2\|ssse3\|sse4\|avx\|avx2\|evex\|avx512'
  sed -n "s/^__\\([a-z0-9]*\\)_\\($isa\\).*/\\1/p" "$1" |
    sort -u >"$work/families"
  awk 'NR == FNR { family[$1] = 1; next }
       { name = $2; sub(/^__/, "", name); sub(/_.*/, "", name) }
       $2 ~ /^__/ && (name in family) { print $2 }' "$work/families" "$2"
}
# Functions that run outside valgrind only (seen as page faults of the
# program laid out without them): the C library sets up the vDSO, which
# valgrind does not give a static program, and the C runtime's start-up
# code in crtbegin.o, which callgrind does not name.
printf '%s\n' _dl_new_object _dl_setup_hash frame_dummy register_tm_clones \
  deregister_tm_clones __do_global_dtors_aux >"$work/native"

plain=(-endpoint "http://127.0.0.1:$standin_port")
tls=(-endpoint "https://127.0.0.1:$tls_port")

# The input sections one build's runs touch, as "GROUP ADDRESS PATTERN"
# lines in $work/TYPE.order (group 1: a plain check, 2: what TLS adds).
trace() {
  nm --defined-only "$client" | awk '$2 ~ /^[tTiIWw]$/ { print $1, $3 }' \
    >"$work/$1.symbols"
  {
    executed health VARNOCK_SERVICE_KEY=order-key -- "${plain[@]}"
    executed domain VARNOCK_SERVICE_KEY=order-key -- "${plain[@]}" \
      -domain ads.example.net -alias j7.demo
  } | sort -u >"$work/$1.plain.names"
  {
    executed tls-file "SSL_CERT_FILE=$work/ca.pem" -- "${tls[@]}"
    executed tls-dir "SSL_CERT_FILE=$work/ca.pem" "SSL_CERT_DIR=$work/certs" \
      -- "${tls[@]}"
  } | sort -u >"$work/$1.tls.names"
  grep -q '^main$' "$work/$1.plain.names" ||
    { echo "text-order: callgrind recorded no run" >&2; exit 1; }
  cat "$work/native" >>"$work/$1.plain.names"

  local kind
  for kind in plain tls; do
    cat "$work/$1.$kind.names" \
      <(variants "$work/$1.$kind.names" "$work/$1.symbols") |
      sort -u >"$work/$1.$kind"
  done

  # Input sections of the code, from the link map: address, size, and the
  # pattern that names it in a linker script.
  scripts/sbom/sbom.py text-sections "$map" | sort -n >"$work/$1.sections"

  # Each function that ran marks the section that holds it with its group
  # (1: a plain check, 2: TLS); sections are listed by group, then address.
  awk '
    function hex(s,   i, c, v) {
      v = 0
      s = tolower(s)
      for (i = 1; i <= length(s); i++) {
        c = index("0123456789abcdef", substr(s, i, 1)) - 1
        v = v * 16 + c
      }
      return v
    }
    FILENAME ~ /[.]plain$/ { group[$1] = 1; next }
    FILENAME ~ /[.]tls$/ { if (!($1 in group)) group[$1] = 2; next }
    FILENAME ~ /[.]symbols$/ {
      if ($2 in group) print hex($1), "F", group[$2]
      next
    }
    { print $1, "S", $2, $3 }' "$work/$1.plain" "$work/$1.tls" \
    "$work/$1.symbols" "$work/$1.sections" |
    sort -n -k1,1 -k2,2r >"$work/$1.merged"
  awk '
    $2 == "S" { start = $1; end = $1 + $3; pattern = $4; next }
    $1 >= start && $1 < end {
      if (!(pattern in best) || $3 < best[pattern]) best[pattern] = $3
      if (!(pattern in first)) first[pattern] = start
    }
    END { for (p in best) print best[p], first[p], p }' "$work/$1.merged" |
    sort -n -k1,1 -k2,2 >"$work/$1.order"
}
trace RelWithDebInfo
awk '!seen[$3]++' "$work/RelWithDebInfo.order" >"$work/order"

{
  echo "/* Written by scripts/text-order.sh; do not edit by hand."
  echo "   The code a check runs, gathered at the front of the program: first"
  echo "   a plain http check, then what a TLS check adds. */"
  echo "SECTIONS"
  echo "{"
  echo "  .text.ordered :"
  echo "  {"
  awk '{ print "    " $3 }' "$work/order"
  echo "  }"
  echo "}"
  echo "INSERT BEFORE .text;"
} >"$out"
plain_count=$(awk '$1 == 1' "$work/order" | wc -l)
tls_count=$(awk '$1 == 2' "$work/order" | wc -l)
echo "text-order: $plain_count sections for a plain check," \
  "$tls_count more for TLS, written to $out"
