#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Builds what users download into dist/ (DIST_DIR), for each architecture
# asked (default: all of amd64 arm64 armhf i386 ppc64el):
#   varnock-client-<version>-linux-<arch>           the stripped static program
#   varnock-client-<version>-linux-<arch>.cdx.json  its bill of materials
#   varnock-client-<version>-linux-<arch>.THIRD-PARTY-NOTICES
#                                                   what it embeds, under
#                                                   which licences
#   varnock-client_<version>_<arch>.deb             the runtime package
# with the project's LICENSE, and SHA256SUMS over all files in dist/, signed
# with minisign when MINISIGN_SECRET_KEY names a key (a key without
# password, or MINISIGN_PASSWORD_FILE).
#
#   scripts/release.sh [--pin BOM.cdx.json] [--no-install] [ARCH...]
#   scripts/release.sh --sign-only     SHA256SUMS afresh over dist/, signed
#   scripts/release.sh --sources       the Debian sources of what the bills in
#                                      dist/ name, into dist/sources/ with
#                                      their list, SOURCES
#                                      (scripts/sbom/fetch-sources.py), then
#                                      SHA256SUMS afresh
#
# First installs what the builds need, and UPGRADES every package whose
# static library goes into the program, for every architecture built, to
# the newest version Debian 12 and its security archive offer (the
# multiarch <package>:<arch> packages must all be at one version). --pin
# installs instead the exact versions, and builds the curl version, that a
# bill of materials names; that works only while Debian still offers them
# (bookworm-security keeps only the newest of each package). --no-install
# skips apt altogether (the packages must be there). Each architecture is
# built in build-release/<arch>/ (RELEASE_BUILD_DIR) with its paths mapped
# out of the objects, so another checkout of the same commit gives the same
# bytes (scripts/check-reproducible.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

all_archs=(amd64 arm64 armhf i386 ppc64el)
pin=
install=true
sign_only=false
sources=false
archs=()
while (($#)); do
  case $1 in
    --pin) pin=$(realpath "${2:?--pin needs a bill of materials}"); shift 2 ;;
    --no-install) install=false; shift ;;
    --sign-only) sign_only=true; shift ;;
    --sources) sources=true sign_only=true; shift ;;
    -*) echo "usage: $0 [--pin BOM.cdx.json] [--no-install] [--sources] [ARCH...]" >&2; exit 2 ;;
    *) archs+=("$1"); shift ;;
  esac
done
((${#archs[@]})) || archs=("${all_archs[@]}")
for a in "${archs[@]}"; do
  [[ " ${all_archs[*]} " == *" $a "* ]] ||
    { echo "release: $a is not one of ${all_archs[*]}" >&2; exit 2; }
done

native=$(dpkg --print-architecture)
dist=${DIST_DIR:-dist}
build_root=${RELEASE_BUILD_DIR:-build-release}
log() { echo "release: $*" >&2; }

# The packages whose static libraries (and start files) the program links,
# for each target architecture.
linked=(libc6-dev libstdc++-12-dev libgcc-12-dev libssl-dev libnghttp2-dev
        libc-ares-dev zlib1g-dev libboost-json1.81-dev libidn2-dev
        libunistring-dev)
tools=(g++ cmake ninja-build pkg-config dpkg-dev patch file binutils jq
       minisign buildah
       git  # the commit dates everything; the second build clones it
       # What checks the release: check-release.sh, check-reproducible.sh,
       # check-image.sh.
       qemu-user python3-jsonschema lintian nginx-light openssl
       diffoscope-minimal podman)

# A release embeds the newest fixes, so Debian's security and updates suites
# must be among apt's sources. A standard Debian 12 install has them; a
# minimal root (debootstrap) has neither, and would embed old libraries while
# looking current to apt.
ensure_update_suites() {
  if grep -rqs 'bookworm-security' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  log "adding Debian's bookworm-security and bookworm-updates to apt's sources"
  cat >/etc/apt/sources.list.d/varnock-release-updates.list <<'EOF'
deb http://deb.debian.org/debian-security bookworm-security main
deb http://deb.debian.org/debian bookworm-updates main
EOF
}

install_packages() {
  export DEBIAN_FRONTEND=noninteractive
  ensure_update_suites
  apt-get update -qq
  # First the tools: dpkg-architecture, below, names the cross compilers.
  apt-get install -y -qq --no-install-recommends "${tools[@]}" >/dev/null
  local a wanted=("${tools[@]}")
  for a in "${archs[@]}"; do
    if [[ $a != "$native" ]]; then
      dpkg --add-architecture "$a"
      wanted+=("g++-12-$(dpkg-architecture -a"$a" -qDEB_HOST_GNU_TYPE)")
    fi
  done
  if [[ -n $pin ]]; then
    # name:arch=version of every Debian package the bill names.
    mapfile -t -O "${#wanted[@]}" wanted < <(/usr/bin/python3 - "$pin" <<'EOF'
import json, sys
bom = json.load(open(sys.argv[1]))
for c in bom["components"]:
    props = {p["name"]: p["value"] for p in c.get("properties", [])}
    if c["bom-ref"].startswith("deb:"):
        print(f'{c["name"]}:{props["debian:architecture"]}={c["version"]}')
EOF
    )
  else
    for a in "${archs[@]}"; do wanted+=("${linked[@]/%/:$a}"); done
  fi
  log "installing and upgrading: ${wanted[*]}"
  apt-get update -qq  # the architectures just added
  # Installing an installed package upgrades it to the candidate, the newest
  # of bookworm, bookworm-updates and bookworm-security.
  apt-get install -y -qq --no-install-recommends --allow-downgrades \
    "${wanted[@]}" >/dev/null
}

if $sign_only; then install=false archs=(); fi
if $install; then install_packages; fi
if $sources; then
  scripts/sbom/fetch-sources.py --out "$dist/sources" "$dist"/*.cdx.json
fi

# Empty: the newest (a build directory keeps a pin otherwise).
curl_version=-DVARNOCK_CURL_VERSION=
if [[ -n $pin ]]; then
  curl_version+=$(jq -r '.components[] | select(.name == "curl") | .version' "$pin")
fi

# Every date in the packages (and the bill's timestamp) is the commit's.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo "${SOURCE_DATE_EPOCH:?}")
export SOURCE_DATE_EPOCH

mkdir -p "$dist"
for a in ${archs[@]+"${archs[@]}"}; do
  started=$SECONDS
  dir=$build_root/$a
  toolchain=()
  [[ $a == "$native" ]] || toolchain=("-DCMAKE_TOOLCHAIN_FILE=$repo/cmake/toolchains/$a.cmake")
  log "building $a in $dir"
  mkdir -p "$dir"
  cmake -S . -B "$dir" -G Ninja ${toolchain[@]+"${toolchain[@]}"} \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOCK_BUILD_TESTS=OFF \
    -DVARNOCK_BUILD_STANDIN=OFF -DVARNOCK_REPRODUCIBLE=ON \
    "$curl_version" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log" >&2; exit 1; }
  # The bill names the commit, which ninja does not see change.
  rm -f "$dir/varnock-client.cdx.json"
  ninja -C "$dir" >/dev/null
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$dir/CMakeCache.txt")
  rm -rf "$dir/packages"
  cpack --config "$dir/CPackConfig.cmake" -B "$dir/packages" \
    -D CPACK_COMPONENTS_ALL=runtime >"$dir/cpack.log" 2>&1 ||
    { cat "$dir/cpack.log" >&2; exit 1; }
  name=varnock-client-$version-linux-$a
  install -m 0755 "$dir/varnock-client.stripped" "$dist/$name"
  install -m 0644 "$dir/varnock-client.cdx.json" "$dist/$name.cdx.json"
  install -m 0644 "$dir/THIRD-PARTY-NOTICES" "$dist/$name.THIRD-PARTY-NOTICES"
  # CPack stamps the files with the time of the build: the package is
  # rebuilt with every date the commit's (dpkg-deb clamps to
  # SOURCE_DATE_EPOCH) and root as owner.
  deb=varnock-client_${version}_$a.deb
  rm -rf "$dir/deb-tree"
  dpkg-deb -R "$dir/packages/$deb" "$dir/deb-tree"
  find "$dir/deb-tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group -Zxz -b "$dir/deb-tree" "$dist/$deb" >/dev/null
  log "$a: $(stat -c %s "$dist/$name") bytes, built in $((SECONDS - started)) s"
done

[[ -z ${archs[*]-} ]] || install -m 0644 LICENSE "$dist/LICENSE"
(cd "$dist" && find . -type f ! -name 'SHA256SUMS*' -printf '%P\n' |
  LC_ALL=C sort | xargs sha256sum >SHA256SUMS)
if [[ -n ${MINISIGN_SECRET_KEY:-} ]]; then
  rm -f "$dist/SHA256SUMS.minisig"
  if [[ -n ${MINISIGN_PASSWORD_FILE:-} ]]; then
    minisign -S -s "$MINISIGN_SECRET_KEY" -m "$dist/SHA256SUMS" <"$MINISIGN_PASSWORD_FILE" >/dev/null
  else
    minisign -S -s "$MINISIGN_SECRET_KEY" -m "$dist/SHA256SUMS" </dev/null >/dev/null
  fi
  log "signed SHA256SUMS ($dist/SHA256SUMS.minisig)"
fi
log "done: $dist/"
