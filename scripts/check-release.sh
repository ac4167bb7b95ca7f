#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Checks what scripts/release.sh put in dist/ (DIST_DIR), each architecture's
# executable where it will run: natively or under qemu-<arch> (a static
# executable needs no binfmt), against the native stand-in service and nginx
# over TLS on loopback:
#   - a health check, and a name from /etc/hosts (a private copy, mounted
#     over it in a private mount namespace);
#   - a domain check with the service key, which the stand-in requires, and
#     without it (rejected);
#   - a refused port: status 1, one line;
#   - a bad option: status 2 and the usage;
#   - HTTPS against nginx with a throwaway CA given through SSL_CERT_FILE,
#     whose server certificate ends in 2050 (past 2038: 32-bit time_t);
#   - a sparse 3 GiB SSL_CERT_FILE, refused for its size: the executable
#     uses 64-bit file offsets (without them fstat fails, and the file reads
#     as no regular file);
# then its bill of materials (scripts/sbom/sbom.py check: the schema, every
# linked archive, SPDX licences, the hash, the OpenSSL inside; checked in the
# Debian 13 build root, whose packages the bill names), every Debian package
# it names the newest the archive offered when the release fetched its lists
# (build-release/newest-offered, written by scripts/release.sh: nothing can
# be fetched here), its THIRD-PARTY-NOTICES (beside it and in the .deb,
# naming every component of the bill with its licence, and an offer of
# sources that gives the package's maintainer and promises no file of the
# release: sbom.py check-notices), its .deb (architecture, no Depends,
# Built-Using, lintian) and SHA256SUMS. That these checks notice what they look for is
# tested with the tool (scripts/sbom/test_sbom.py).
# Needs no network; runs as root (mount namespace). Needs the stand-in built
# in build/ (BUILD_DIR), nginx-light, openssl, lintian, qemu-user.
# Also that dist/ holds only what its MANIFEST lists, with those hashes.
#   scripts/check-release.sh [ARCH...]   (default: every architecture released)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z ${VARNOCK_CHECK_RELEASE_NS:-} ]]; then
  VARNOCK_CHECK_RELEASE_NS=1 exec unshare --mount --propagation private "$0" "$@"
fi
dist=${DIST_DIR:-dist}
build_root=${RELEASE_BUILD_DIR:-build-release}
standin=${BUILD_DIR:-build}/standin/varnock-standin
native=$(dpkg --print-architecture)

failures=0
fail() { echo "check-release: FAIL $*"; failures=$((failures + 1)); }
ok() { echo "check-release: ok   $*"; }

source scripts/manifest.sh
source scripts/work-tree.sh
source scripts/architectures.sh
archs=("$@")
if ((${#archs[@]} == 0)); then
  mapfile -t archs < <(manifest_archs "$dist")
fi
((${#archs[@]})) || { echo "check-release: nothing in $dist" >&2; exit 1; }

source scripts/scratch.sh
make_scratch varnock-check-release

# --- the source --------------------------------------------------------------

# Every bill names this checkout's commit, with -dirty and the version with
# +dirty exactly when the work tree differs from it (release.sh --dirty).
if head=$(git rev-parse HEAD 2>/dev/null); then
  suffix=
  [[ -z $(tree_changes) ]] || suffix=dirty
  for a in "${archs[@]}"; do
    bill=$dist/$(manifest_files "$dist" bill "$a")
    named=$(jq -r '.metadata.component | "\(.properties[] | select(.name == "varnock:commit").value) \(.version)"' "$bill")
    if [[ -z $suffix && $named == "$head "+([0-9.]) ]] ||
       [[ -n $suffix && $named == "$head-$suffix "+([0-9.])"+$suffix" ]]; then
      ok "$a: the bill names the source: $named"
    else
      fail "$a: the bill names '$named'; the checkout is $head${suffix:+ with changes}"
    fi
  done
fi

# --- peers -------------------------------------------------------------------

source scripts/standin.sh
key=release-check-key
started=0
VARNOCK_STANDIN_KEY=$key start_standin "$standin" "$work/standin.log" && started=1
pids+=("$standin_pid")
((started)) || exit 1

printf '127.0.0.1 localhost\n127.0.0.1 varnock-release.test\n' >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts

(
  cd "$work"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem \
    -subj "/CN=varnock release check CA" -days 2 2>/dev/null
  openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem \
    -subj "/CN=varnock release check CA" -days 2 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr \
    -subj "/CN=localhost" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >ext
  # Ends on 1 January 2050, beyond what a 32-bit time_t holds.
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
    -out server.pem -extfile ext -days "$(( ($(date -d 2050-01-01 +%s) - $(date +%s)) / 86400 ))" 2>/dev/null
)
# Larger than a 32-bit off_t holds, without taking the space.
truncate -s 3G "$work/large.pem"
start_tls_nginx "$work/server.pem" "$work/server.key" \
  '{"ok":true,"component":"nginx-tls","policy_version":7,"uptime_seconds":1}'

# --- each architecture -------------------------------------------------------

for a in "${archs[@]}"; do
  started=$EPOCHREALTIME
  exe=$(manifest_files "$dist" program "$a")
  [[ -n $exe ]] || { fail "$a: no executable in $dist/MANIFEST"; continue; }
  exe=$dist/$exe
  if [[ $a == "$native" ]]; then
    run=("$exe")
  else
    qemu=$(arch_qemu "$a")
    run=("$qemu" "$exe")
  fi
  check() {  # NAME EXPECTED_STATUS STDOUT_JQ|- STDERR_REGEX|- ENV... -- ARGS...
    local name=$1 want=$2 out_test=$3 err_test=$4 status=0
    shift 4
    local envs=()
    while [[ $1 != -- ]]; do envs+=("$1"); shift; done
    shift
    env -i ${envs[@]+"${envs[@]}"} "${run[@]}" "$@" >"$work/out" 2>"$work/err" || status=$?
    if [[ $status != "$want" ]]; then
      fail "$a: $name: status $status, not $want: $(head -c 300 "$work/err")"
    elif [[ $out_test != - ]] && ! jq -e "$out_test" "$work/out" >/dev/null 2>&1; then
      fail "$a: $name: output $(head -c 300 "$work/out")"
    elif [[ $err_test != - ]] && ! grep -Eq "$err_test" "$work/err"; then
      fail "$a: $name: standard error $(head -c 300 "$work/err")"
    else
      ok "$a: $name"
    fi
  }
  base=http://127.0.0.1:$standin_port
  check health 0 '.ok == true and .component == "varnock-standin"' - -- -endpoint "$base"
  check "name from /etc/hosts" 0 '.ok == true' - -- \
    -endpoint "http://varnock-release.test:$standin_port"
  check "domain with key" 0 '.decision == "deny" and .category == "advertising"' - \
    "VARNOCK_SERVICE_KEY=$key" -- -endpoint "$base" -domain ads.example.net -alias j7.demo
  check "domain without key" 1 - '^Varnock check failed: varnock request rejected$' -- \
    -endpoint "$base" -domain ads.example.net
  check "refused port" 1 - '^Varnock check failed: GET http://127\.0\.0\.1:9/health: Failed to connect' -- \
    -endpoint http://127.0.0.1:9
  [[ $(wc -l <"$work/err") == 1 && ! -s $work/out ]] ||
    fail "$a: refused port: not exactly one line on standard error and nothing on standard output"
  check "bad option" 2 - '^Usage of .*varnock-client' -- -no-such-option
  check "HTTPS, certificate ending in 2050" 0 '.ok == true and .component == "nginx-tls"' - \
    "SSL_CERT_FILE=$work/ca.pem" -- -endpoint "https://localhost:$nginx_port"
  check "HTTPS, another CA of the same name" 1 - 'certificate' \
    "SSL_CERT_FILE=$work/other.pem" -- -endpoint "https://localhost:$nginx_port"
  check "64-bit file offsets: a 3 GiB SSL_CERT_FILE is too large, not irregular" 1 - \
    "^Varnock check failed: GET https://localhost:$nginx_port/health: trusted roots file .*/large\\.pem is larger than 524288 bytes\$" \
    "SSL_CERT_FILE=$work/large.pem" -- -endpoint "https://localhost:$nginx_port"
  # Linked as the program is, with its unwind tables found only on demand.
  probe=$build_root/$a/cmd/varnock-client/varnock-unwind-probe
  if "${run[@]:0:${#run[@]}-1}" "$probe" >"$work/out" 2>&1 && grep -qx unwound "$work/out"; then
    ok "$a: an exception unwinds"
  else
    fail "$a: an exception does not unwind: $(head -c 300 "$work/out")"
  fi
  # ... and it unwinds with either start file, so the link map must show
  # which one went in: the build's stand-in, a link to crtbegin.o, never GCC's
  # crtbeginT.o, which has every unwind table parsed at start-up.
  map=$build_root/$a/varnock-client.map
  start_file=$(sed -n 's/^LOAD \(.*\/crtbegin[^/]*\.o\)$/\1/p' "$map" 2>/dev/null)
  stand_in=cmd/varnock-client/start-files/crtbeginT.o
  if [[ $start_file == */"$build_root/$a/$stand_in" &&
    $(readlink "$build_root/$a/$stand_in") == */crtbegin.o ]]; then
    ok "$a: linked with the start file of dynamic programs"
  else
    fail "$a: start file ${start_file:-unknown (no crtbegin in $map)}, not the build's link to crtbegin.o"
  fi
  ran=$EPOCHREALTIME

  # The bill of materials against the link it describes.
  bom=$exe.cdx.json
  curl_prefix=$(sed -n 's/^VARNOCK_CURL_PREFIX:INTERNAL=//p' "$build_root/$a/CMakeCache.txt")
  compiled_in=()
  for f in $(sed -n 's/^VARNOCK_COMPILED_IN:INTERNAL=//p' "$build_root/$a/CMakeCache.txt" | tr ';' ' '); do
    compiled_in+=(--compiled-in "$f")
  done
  # trixie's jsonschema warns of APIs the check still uses.
  if scripts/build-root.sh enter -- env PYTHONWARNINGS=ignore::DeprecationWarning \
    scripts/sbom/sbom.py check "$bom" --map "$build_root/$a/varnock-client.map" \
    --executable "$exe" --build-dir "$build_root/$a" \
    --curl-prefix "$curl_prefix" ${compiled_in[@]+"${compiled_in[@]}"}; then
    ok "$a: bill of materials"
  else
    fail "$a: bill of materials"
  fi
  deb=$(manifest_files "$dist" deb "$a")
  [[ -z $deb ]] || deb=$dist/$deb
  notices=$exe.THIRD-PARTY-NOTICES
  contact=$(dpkg-deb -f "$deb" Maintainer 2>/dev/null | sed -n 's/.*<\(.*\)>$/\1/p') || true
  if [[ ! -f $notices ]]; then
    fail "$a: no $(basename "$notices") beside the executable"
  elif problems=$(scripts/sbom/sbom.py check-notices "$notices" "$bom" --contact "$contact"); then
    ok "$a: THIRD-PARTY-NOTICES name every component with its licence, and offer the sources through $contact"
  else
    fail "$a: $(paste -sd ';' <<<"$problems")"
  fi
  note=$(readelf -n "$exe" | sed -n 's/^ *Packaging Metadata: //p')
  if jq -e --arg a "$a" '.type == "deb" and .name == "varnock-client" and .architecture == $a' \
    <<<"$note" >/dev/null 2>&1; then
    ok "$a: ELF package note"
  else
    fail "$a: ELF package note: '$note'"
  fi
  offered=$build_root/newest-offered
  ssl=$(jq -r '.components[] | select(.name == "libssl-dev") | .version' "$bom")
  if [[ ! -s $offered ]]; then
    fail "$a: no $offered: the release fetched no lists (--offline or --no-install)"
  else
    best=$(awk -v p="libssl-dev:$a" '$1 == p { print $2 }' "$offered")
    if [[ $ssl != "$best" ]]; then
      fail "$a: OpenSSL $ssl linked, the Debian archive offered ${best:-none}"
    else
      ok "$a: OpenSSL $ssl is the newest the Debian archive offered"
    fi
    older=$(scripts/sbom/sbom.py older-than-offered "$bom" "$offered")
    if [[ -n $older ]]; then
      fail "$a: linked, not the newest the Debian archive offered: $(paste -sd ';' <<<"$older")"
    else
      ok "$a: every Debian package linked is the newest the archive offered"
    fi
  fi

  if [[ -z $deb ]]; then
    fail "$a: no .deb in $dist/MANIFEST"
  elif [[ $(dpkg-deb -f "$deb" Architecture) != "$a" ]]; then
    fail "$a: $(basename "$deb") has Architecture $(dpkg-deb -f "$deb" Architecture)"
  elif [[ -n $(dpkg-deb -f "$deb" Depends Pre-Depends) ]]; then
    # The program is static: it needs no package of the system it lands on.
    fail "$a: $(basename "$deb") depends on: $(dpkg-deb -f "$deb" Depends Pre-Depends)"
  elif ! jq -e --arg v "$(dpkg-deb -f "$deb" Built-Using)" \
      '[.components[] | select(.name == "libc6-dev") | .version] | any(. as $x | $v | contains("glibc (= " + $x + ")"))' \
      "$exe.cdx.json" >/dev/null; then
    fail "$a: $(basename "$deb") has no Built-Using naming the linked glibc: $(dpkg-deb -f "$deb" Built-Using)"
  elif ! lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1; then
    fail "$a: lintian: $(cat "$work/lintian")"
  elif ! dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/varnock-client | cmp -s - "$exe"; then
    fail "$a: the .deb's program is not $(basename "$exe")"
  elif ! dpkg-deb --fsys-tarfile "$deb" |
    tar -xO ./usr/share/doc/varnock-client/THIRD-PARTY-NOTICES | cmp -s - "$notices"; then
    fail "$a: the .deb's THIRD-PARTY-NOTICES are not $(basename "$notices")"
  else
    ok "$a: $(basename "$deb") (lintian clean)"
  fi
  echo "check-release: $a: runs took $(awk "BEGIN { printf \"%.1f\", $ran - $started }") s, $(stat -c %s "$exe") bytes"
done

# dist/ holds what the release listed and nothing else, and SHA256SUMS
# covers exactly that and the list.
listed=$(cut -f 1 "$dist/MANIFEST" | LC_ALL=C sort)
present=$(cd "$dist" && find . -type f ! -name 'SHA256SUMS*' ! -name MANIFEST -printf '%P\n' |
  LC_ALL=C sort)
if [[ $present != "$listed" ]]; then
  fail "dist/ and its MANIFEST differ: $(diff <(echo "$listed") <(echo "$present") | grep '^[<>]' | xargs)"
elif ! awk -F '\t' '{ print $4 "  " $1 }' "$dist/MANIFEST" | (cd "$dist" && sha256sum --quiet -c -); then
  fail "a file of dist/ is not what MANIFEST lists"
else
  ok "dist/ holds only the $(wc -l <<<"$listed") files its MANIFEST lists, with their SHA-256"
fi
if (cd "$dist" && sha256sum --quiet -c SHA256SUMS) &&
  [[ $(awk '{ print $2 }' "$dist/SHA256SUMS" | LC_ALL=C sort | xargs) == $(printf '%s\n' $listed MANIFEST | LC_ALL=C sort | xargs) ]]; then
  ok "SHA256SUMS"
else
  fail "SHA256SUMS"
fi
# Signing SHA256SUMS, with a throwaway key.
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
cp -al "$dist" "$work/dist"
rm "$work/dist/SHA256SUMS"
DIST_DIR=$work/dist MINISIGN_SECRET_KEY=$work/key.sec scripts/release.sh --sign-only 2>/dev/null
if minisign -V -q -p "$work/key.pub" -m "$work/dist/SHA256SUMS" &&
  cmp -s "$work/dist/SHA256SUMS" "$dist/SHA256SUMS"; then
  ok "SHA256SUMS signed with minisign"
else
  fail "SHA256SUMS signed with minisign"
fi
echo "tampered" >>"$work/dist/SHA256SUMS"
if minisign -V -q -p "$work/key.pub" -m "$work/dist/SHA256SUMS" 2>/dev/null; then
  fail "minisign accepted a changed SHA256SUMS"
fi

if ((failures)); then
  echo "check-release: $failures failed"
  exit 1
fi
echo "check-release: all passed"
