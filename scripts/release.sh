#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Builds what users download into dist/ (DIST_DIR), for each architecture
# asked (default: every one scripts/architectures ships):
#   varnock-client-<version>-linux-<arch>           the stripped static program
#   varnock-client-<version>-linux-<arch>.cdx.json  its bill of materials
#   varnock-client-<version>-linux-<arch>.THIRD-PARTY-NOTICES
#                                                   what it embeds, under
#                                                   which licences
#   varnock-client_<version>_<arch>.deb             the runtime package
#   varnock-client-<version>.oci.tar                the image of every platform
#                                                   built (scripts/image.sh)
# with the project's LICENSE; MANIFEST, the list of every file this release
# put in dist/ (scripts/manifest.sh), which is all dist/ then holds and what
# every later step reads; and SHA256SUMS over those and MANIFEST, signed
# with minisign when MINISIGN_SECRET_KEY names a key (a key without
# password, or MINISIGN_PASSWORD_FILE). VARNOCK_CONTACT is the address the
# notices' offer of sources and the packages' maintainer give; without it
# they give a placeholder, and the release says so in a WARNING line.
#
#   scripts/release.sh [--pin BOM.cdx.json] [--no-install] [--no-image] [--offline] [--dirty] [ARCH...]
#   scripts/release.sh --sign-only     SHA256SUMS afresh over MANIFEST, signed
#   scripts/release.sh --sources       the Debian sources of what the bills in
#                                      dist/ name, into dist/sources/ with
#                                      their list, SOURCES
#                                      (scripts/sbom/sbom.py sources), then
#                                      SHA256SUMS afresh
#
# Everything that ships is built in the Debian 13 root (scripts/build-root.sh),
# made on first use and UPGRADED at every release to the newest of trixie,
# trixie-updates and trixie-security, so each release embeds the newest
# security versions of what it links. --pin installs in the root instead the
# exact versions, and builds the curl version, that a bill of materials
# names; that works only while Debian still offers them (trixie-security
# keeps only the newest of each package). --no-install changes nothing in
# the root (nor on this machine). An index or source that cannot be fetched
# stops the release; --offline fetches nothing, builds with the root and the
# curl already built as they are, and each bill says so (varnock:offline).
# A release is of its commit: a work tree with changes HEAD does not hold
# (tracked files changed, or untracked files not ignored, such as a new
# curl patch) is refused. --dirty allows one, for experiments and tests of
# uncommitted work: the version then ends in +dirty, and the bills' and the
# image's commit in -dirty.
# The newest versions the freshly fetched lists offer are kept in
# build-release/newest-offered, which scripts/check-release.sh, unable to
# fetch, compares the bills with. The checkout is at /src in the root; each
# architecture is built in build-release/<arch>/ (RELEASE_BUILD_DIR, inside
# the checkout) with its paths mapped out of the objects, so another
# checkout of the same commit gives the same bytes
# (scripts/check-reproducible.sh). The image is made here, outside the root,
# with buildah.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

source scripts/architectures.sh
mapfile -t all_archs < <(arch_shipped)
pin=
install=true
image=true
sign_only=false
sources=false
offline=false
dirty=false
archs=()
while (($#)); do
  case $1 in
    --pin) pin=$(realpath "${2:?--pin needs a bill of materials}"); shift 2 ;;
    --no-install) install=false; shift ;;
    --no-image) image=false; shift ;;
    --offline) offline=true; shift ;;
    --dirty) dirty=true; shift ;;
    --sign-only) sign_only=true; shift ;;
    --sources) sources=true sign_only=true; shift ;;
    -*) echo "usage: $0 [--pin BOM.cdx.json] [--no-install] [--no-image] [--offline] [--dirty] [--sources] [ARCH...]" >&2; exit 2 ;;
    *) archs+=("$1"); shift ;;
  esac
done
((${#archs[@]})) || archs=("${all_archs[@]}")
mapfile -t archs < <(printf '%s\n' "${archs[@]}" | LC_ALL=C sort -u)
for a in "${archs[@]}"; do
  [[ " ${all_archs[*]} " == *" $a "* ]] ||
    { echo "release: $a is not one of ${all_archs[*]}" >&2; exit 2; }
done

native=$(dpkg --print-architecture)
dist=${DIST_DIR:-dist}
build_root=${RELEASE_BUILD_DIR:-build-release}
log() { echo "release: $*" >&2; }
source scripts/manifest.sh
source scripts/work-tree.sh

# Written once, at the end, from the manifest.
sign() {
  { awk -F '\t' '{ print $4 "  " $1 }' "$dist/MANIFEST"
    (cd "$dist" && sha256sum MANIFEST); } | LC_ALL=C sort -k 2 >"$dist/SHA256SUMS"
  if [[ -n ${MINISIGN_SECRET_KEY:-} ]]; then
    rm -f "$dist/SHA256SUMS.minisig"
    if [[ -n ${MINISIGN_PASSWORD_FILE:-} ]]; then
      minisign -S -s "$MINISIGN_SECRET_KEY" -m "$dist/SHA256SUMS" <"$MINISIGN_PASSWORD_FILE" >/dev/null
    else
      minisign -S -s "$MINISIGN_SECRET_KEY" -m "$dist/SHA256SUMS" </dev/null >/dev/null
    fi
    log "signed SHA256SUMS ($dist/SHA256SUMS.minisig)"
  fi
}
if $sources; then
  mapfile -t bills < <(manifest_files "$dist" bill)
  scripts/sbom/sbom.py sources --out "$dist/sources" "${bills[@]/#/$dist/}"
  mapfile -t fetched < <(cd "$dist" && find sources -type f | LC_ALL=C sort)
  manifest_add "$dist" all source "${fetched[@]}"
fi
if $sign_only; then sign; exit; fi

# --- on this machine: the root, then the builds in it, then the image --------

if [[ -z ${VARNOCK_IN_BUILD_ROOT:-} ]]; then
  started=$SECONDS
  # Without git (a source archive) the commit is VARNOCK_COMMIT's word.
  if commit=$(git rev-parse HEAD 2>/dev/null); then
    changes=$(tree_changes)
    if [[ -z $changes ]]; then
      dirty=false
    elif $dirty; then
      commit+=-dirty
      log "building a work tree that differs from HEAD, as $commit"
    else
      log "the work tree differs from HEAD: commit the changes, or pass --dirty for a release that says so"
      head -n 20 <<<"$changes" >&2
      exit 2
    fi
  else
    commit=${VARNOCK_COMMIT:-}
  fi
  # The root sees the checkout alone (at /src): both directories lie inside
  # it, named relative to it there, whichever way they are given here.
  for d in dist build_root; do
    inside=$(realpath -m "${!d}")
    if [[ $inside != "$(pwd -P)"/* ]]; then
      log "DIST_DIR and RELEASE_BUILD_DIR must lie inside the checkout ($(pwd -P)): ${!d}"
      exit 2
    fi
    printf -v "$d" "%s" "${inside#"$(pwd -P)"/}"
  done
  if $install; then
    # The tools this side needs: the image, signing, the checks of dist/.
    scripts/install-packages.sh release git mmdebstrap dpkg-dev jq minisign buildah \
      qemu-user python3-jsonschema lintian nginx-light openssl \
      diffoscope-minimal podman
    if $offline; then scripts/build-root.sh upgrade --offline; else scripts/build-root.sh upgrade; fi
    if [[ -n $pin ]]; then
      # name:arch=version of every Debian package the bill names.
      mapfile -t wanted < <(jq -r '.components[] | select(.["bom-ref"] | startswith("deb:")) |
        "\(.name):\(.properties[] | select(.name == "debian:architecture") | .value)=\(.version)"' "$pin")
      log "installing in the root: ${wanted[*]}"
      scripts/build-root.sh enter -- env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends --allow-downgrades "${wanted[@]}" >/dev/null
    fi
  else
    scripts/build-root.sh make >/dev/null
  fi
  # Only lists fetched just now say what the archive offers.
  rm -f "$build_root/newest-offered"
  if $install && ! $offline; then
    mkdir -p "$build_root"
    scripts/build-root.sh newest >"$build_root/newest-offered"
  fi
  # Every date in the packages (and the bill's timestamp) is the commit's.
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo "${SOURCE_DATE_EPOCH:?}")
  # dist/ holds only what this release builds.
  rm -rf "$dist"
  root_args=()
  ! $offline || root_args=(--offline)
  ! $dirty || root_args+=(--dirty)
  if [[ -n $pin ]]; then
    mkdir -p "$build_root"
    cp "$pin" "$build_root/pin.cdx.json"
    root_args+=(--pin "$build_root/pin.cdx.json")
  fi
  scripts/build-root.sh enter -- env VARNOCK_IN_BUILD_ROOT=1 \
    SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" VARNOCK_COMMIT="$commit" \
    VARNOCK_CONTACT="${VARNOCK_CONTACT:-}" \
    DIST_DIR="$dist" RELEASE_BUILD_DIR="$build_root" \
    scripts/release.sh --no-install ${root_args[@]+"${root_args[@]}"} "${archs[@]}"
  install -m 0644 LICENSE "$dist/LICENSE"
  manifest_add "$dist" all licence LICENSE
  if $image; then
    SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH DIST_DIR=$dist scripts/image.sh
  fi
  sign
  log "done: $dist/ in $((SECONDS - started)) s"
  exit
fi

# --- in the root: each architecture ------------------------------------------

# Empty: the newest (a build directory keeps a pin otherwise).
curl_version=-DVARNOCK_CURL_VERSION=
if [[ -n $pin ]]; then
  curl_version+=$(python3 -c 'import json, sys
print(next(c["version"] for c in json.load(open(sys.argv[1]))["components"] if c["name"] == "curl"))' "$pin")
fi

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:?}
offline_option=-DVARNOCK_OFFLINE=$($offline && echo ON || echo OFF)
dirty_option=-DVARNOCK_DIRTY=$($dirty && echo ON || echo OFF)

mkdir -p "$dist"
for a in ${archs[@]+"${archs[@]}"}; do
  started=$SECONDS
  dir=$build_root/$a
  toolchain_file=
  toolchain=()
  if [[ $a != "$native" ]]; then
    toolchain_file=$repo/cmake/toolchains/debian-cross.cmake
    toolchain=("-DCMAKE_TOOLCHAIN_FILE=$toolchain_file" "-DVARNOCK_DEB_ARCH=$a")
  fi
  log "building $a in $dir"
  mkdir -p "$dir"
  # A directory configured with another toolchain file keeps including that
  # one (CMakeSystem.cmake): it is configured afresh; its objects stay.
  configured=$(sed -n 's/^include("\(.*\)")$/\1/p' "$dir"/CMakeFiles/*/CMakeSystem.cmake 2>/dev/null || true)
  fresh=()
  [[ $configured == "$toolchain_file" ]] || fresh=(--fresh)
  # Always passed: a build directory keeps the last one otherwise.
  cmake --preset release -B "$dir" ${fresh[@]+"${fresh[@]}"} ${toolchain[@]+"${toolchain[@]}"} \
    "$curl_version" "$offline_option" "$dirty_option" -DVARNOCK_CONTACT="${VARNOCK_CONTACT:-}" \
    >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log" >&2; exit 1; }
  if grep -qx 'VARNOCK_CONTACT_IS_PLACEHOLDER:INTERNAL=ON' "$dir/CMakeCache.txt"; then
    echo "WARNING: release: $a: the notices' offer of sources and the package's maintainer give a placeholder address; set VARNOCK_CONTACT (doc/releasing.md)" >&2
  fi
  # The bill names the commit, which ninja does not see change.
  rm -f "$dir/varnock-client.cdx.json"
  # The unwind probe too, which the release check runs.
  ninja -C "$dir" all varnock-unwind-probe >"$dir/build.log" 2>&1 || { tail -n 60 "$dir/build.log" >&2; exit 1; }
  version=$(sed -n 's/^VARNOCK_VERSION:INTERNAL=//p' "$dir/CMakeCache.txt")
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
  # Read from the bill, the one reading of the link.
  built_using=$(scripts/sbom/sbom.py built-using "$dist/$name.cdx.json")
  sed -i "/^Architecture:/a Built-Using: $built_using" "$dir/deb-tree/DEBIAN/control"
  find "$dir/deb-tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group -Zxz -b "$dir/deb-tree" "$dist/$deb" >/dev/null
  manifest_add "$dist" "$a" program "$name"
  manifest_add "$dist" "$a" bill "$name.cdx.json"
  manifest_add "$dist" "$a" notices "$name.THIRD-PARTY-NOTICES"
  manifest_add "$dist" "$a" deb "$deb"
  log "$a: $(stat -c %s "$dist/$name") bytes, built in $((SECONDS - started)) s"
done

