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
# then its bill of materials (scripts/sbom/check-sbom.py: the schema, every
# linked archive, SPDX licences, the hash, the OpenSSL inside; checked in the
# Debian 13 build root, whose packages the bill names), every Debian package
# it names the newest the archive offered when the release fetched its lists
# (build-release/newest-offered, written by scripts/release.sh: nothing can
# be fetched here), its THIRD-PARTY-NOTICES (beside it and in the .deb,
# naming every component of the bill with its licence, and an offer of
# sources that gives the package's maintainer and promises no file of the
# release), its .deb
# (architecture, lintian) and SHA256SUMS.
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
source scripts/architectures.sh
archs=("$@")
if ((${#archs[@]} == 0)); then
  mapfile -t archs < <(manifest_archs "$dist")
fi
((${#archs[@]})) || { echo "check-release: nothing in $dist" >&2; exit 1; }

source scripts/scratch.sh
make_scratch varnock-check-release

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
start_tls_nginx "$work/server.pem" "$work/server.key" \
  '{"ok":true,"component":"nginx-tls","policy_version":7,"uptime_seconds":1}'

# Each Debian package BOM names, by name:arch, that OFFERED (lines of
# "name:arch version") has in another version.
older_than_offered() {  # BOM OFFERED
  jq -r '.components[] | select(.["bom-ref"] | startswith("deb:")) |
      "\(.name):\(.properties[] | select(.name == "debian:architecture") | .value) \(.version)"' "$1" |
    awk 'NR == FNR { offered[$1] = $2; next }
         ($1 in offered) && offered[$1] != $2 { print $1, $2, "(offered: " offered[$1] ")" }' "$2" -
}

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
  in_root=(scripts/build-root.sh enter -- env PYTHONWARNINGS=ignore::DeprecationWarning)
  check_sbom() {  # BOM
    "${in_root[@]}" scripts/sbom/check-sbom.py "$1" --map "$build_root/$a/varnock-client.map" \
      --executable "$exe" --build-dir "$build_root/$a" \
      --curl-prefix "$curl_prefix" ${compiled_in[@]+"${compiled_in[@]}"}
  }
  if check_sbom "$bom"; then
    ok "$a: bill of materials"
  else
    fail "$a: bill of materials"
  fi
  # The check itself must notice a bill that misses a linked package.
  # In the checkout: the root sees nothing else of this machine.
  short_bom=$build_root/$a/short.cdx.json
  jq 'del(.components[] | select(.name == "libssl-dev"))' "$bom" >"$short_bom"
  short=$(check_sbom "$short_bom") || true
  if grep -q 'libssl.a: its package libssl-dev' <<<"$short"; then
    ok "$a: a bill without libssl-dev is refused"
  else
    fail "$a: a bill without libssl-dev passes the check"
  fi
  # ... and one whose licence is Debian's short name rather than SPDX.
  jq '(.components[] | select(.name == "libidn2-dev") | .licenses) =
      [{"license": {"name": "LGPL-3+ or GPL-2+"}}]' "$bom" >"$build_root/$a/debian-names.cdx.json"
  named=$(check_sbom "$build_root/$a/debian-names.cdx.json") || true
  if grep -q 'libidn2-dev: licence .* is not SPDX' <<<"$named"; then
    ok "$a: a bill with a licence that is not SPDX is refused"
  else
    fail "$a: a bill with a licence that is not SPDX passes the check"
  fi
  deb=$(manifest_files "$dist" deb "$a")
  [[ -z $deb ]] || deb=$dist/$deb
  # The notices name every source package of the bill, with its licence.
  notices=$exe.THIRD-PARTY-NOTICES
  missing=$(jq -r '.components[] | select(.type == "library") |
      [(.properties[] | select(.name == "debian:source:name") | .value),
       (.licenses[0] | .expression // .license.id)] | @tsv' "$bom" |
    while IFS=$'\t' read -r source license; do
      grep -Eq "^  ${source//./\\.} +[^ ]+ +${license//[()+.]/.}\$" "$notices" ||
        echo "$source ($license)"
    done)
  if [[ ! -f $notices ]]; then
    fail "$a: no $(basename "$notices") beside the executable"
  elif [[ -n $missing ]]; then
    fail "$a: THIRD-PARTY-NOTICES lacks: $missing"
  elif ! grep -q 'https://snapshot.debian.org/package/glibc/' "$notices" ||
    ! grep -q 'will also give anyone who asks' "$notices"; then
    fail "$a: THIRD-PARTY-NOTICES lacks the offer of glibc's source"
  elif offer=$(awk '/^Sources, and the written offer$/ { on = 1; next }
      on && /^=+$/ && rules++ { exit } on' "$notices") &&
    grep -Eq 'sources/|SOURCES|dist/' <<<"$offer"; then
    # Written before any --sources run, and shipped in the .deb and the
    # image: the offer may promise no file of the release.
    fail "$a: THIRD-PARTY-NOTICES promise what a release may not carry: $(grep -E 'sources/|SOURCES|dist/' <<<"$offer")"
  elif contact=$(dpkg-deb -f "$deb" Maintainer | sed -n 's/.*<\(.*\)>$/\1/p') &&
    ! grep -qF "write to $contact." <<<"$offer"; then
    fail "$a: THIRD-PARTY-NOTICES' offer does not give the package's maintainer, $contact"
  else
    ok "$a: THIRD-PARTY-NOTICES name every component with its licence, and offer the sources through $contact"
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
    older=$(older_than_offered "$bom" "$offered")
    if [[ -n $older ]]; then
      fail "$a: linked, not the newest the Debian archive offered: $(paste -sd ';' <<<"$older")"
    else
      ok "$a: every Debian package linked is the newest the archive offered"
    fi
    # The comparison itself must notice a newer OpenSSL offered.
    sed "s/^libssl-dev:$a .*/libssl-dev:$a 99:0/" "$offered" >"$work/newer-offered"
    if grep -q "^libssl-dev:$a .* (offered: 99:0)$" <(older_than_offered "$bom" "$work/newer-offered"); then
      ok "$a: a newer OpenSSL offered is noticed"
    else
      fail "$a: a newer OpenSSL offered passes the check"
    fi
  fi

  if [[ -z $deb ]]; then
    fail "$a: no .deb in $dist/MANIFEST"
  elif [[ $(dpkg-deb -f "$deb" Architecture) != "$a" ]]; then
    fail "$a: $(basename "$deb") has Architecture $(dpkg-deb -f "$deb" Architecture)"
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
