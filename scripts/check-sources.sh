#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
#
# Checks what `scripts/release.sh --sources` does, against the bills in
# dist/ (DIST_DIR), with a few small fetches: of libidn2, libunistring and
# curl (sources the release must offer), each the archive serves must come
# at the version the bill names and match its .dsc, and at least one must
# (the archive serves only part of a release's sources); SOURCES must list
# every source package of every bill; a version the archive does not serve
# must be listed with its snapshot page, without failing. Needs the network
# (the test command's first phase).
set -euo pipefail
cd "$(dirname "$0")/.."
dist=${DIST_DIR:-dist}
shopt -s nullglob
bills=("$dist"/varnock-client-*-linux-*.cdx.json)
((${#bills[@]})) || { echo "check-sources: no bills in $dist" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "check-sources: FAIL $*"; failures=$((failures + 1)); }
ok() { echo "check-sources: ok   $*"; }

# A bill whose libunistring is a version Debian never made.
jq '(.components[] | select(.properties[]? | .name == "debian:source:name"
      and .value == "libunistring") | .properties[]
    | select(.name == "debian:source:version") | .value) = "0.0-0"' \
  "${bills[0]}" >"$work/unserved.cdx.json"
scripts/sbom/sbom.py sources --out "$work/sources" --only libidn2 \
  --only libunistring --only curl "${bills[@]}" "$work/unserved.cdx.json" 2>"$work/log" ||
  fail "sbom.py sources failed: $(cat "$work/log")"
list=$work/sources/SOURCES

missing=$(jq -r '.components[] | select(.type == "library") | .properties
    | map({(.name): .value}) | add
    | "\(.["debian:source:name"]) \(.["debian:source:version"])"' "${bills[@]}" |
  sort -u | while read -r source version; do
    grep -q "^$source ${version//./\\.} " "$list" || echo "$source $version"
  done)
[[ -z $missing ]] && ok "SOURCES lists every source package of the bills" ||
  fail "SOURCES lacks: $missing"

fetched=0
while read -r source version state files; do
  dsc=$work/sources/${source}_${version#*:}.dsc
  if [[ $state == not-served ]]; then
    [[ $files == "https://snapshot.debian.org/package/$source/$version/" ]] ||
      fail "$source $version not served, without its snapshot page: $files"
  elif [[ $state != fetched || ! -f $dsc ]]; then
    fail "$source $version: '$state $files'; $(cat "$work/log")"
  elif ! (cd "$work/sources" && awk '/^Checksums-Sha256:/ { on = 1; next }
        /^[^ ]/ { on = 0 } on && NF == 3 { print $1 "  " $3 }' "$dsc" |
      sha256sum --quiet -c -); then
    fail "$source's files do not match its .dsc"
  else
    ok "$source $version fetched and matching its .dsc ($files)"
    fetched=$((fetched + 1))
  fi
done < <(grep -E '^(libidn2|libunistring|curl) ' "$list" | grep -v ' 0\.0-0 ')
((fetched > 0)) || fail "no source fetched: $(cat "$work/log")"

if grep -qx 'libunistring 0.0-0 not-served https://snapshot.debian.org/package/libunistring/0.0-0/' "$list"; then
  ok "a version the archive does not serve is listed with its snapshot page"
else
  fail "the unserved version: $(grep '^libunistring ' "$list")"
fi
if grep -q '^openssl [^ ]* not-asked https://snapshot.debian.org/package/openssl/' "$list"; then
  ok "OpenSSL, whose licence asks for no source, is listed, not fetched"
else
  fail "OpenSSL: $(grep '^openssl ' "$list")"
fi

((failures == 0)) || { echo "check-sources: $failures failed"; exit 1; }
echo "check-sources: all passed"
