#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
#
# The Debian 13 root in which everything that ships is built: made with
# mmdebstrap from trixie, trixie-updates and trixie-security (no container
# image), holding the cross compilers and the static -dev packages of every
# architecture scripts/architectures ships. Kept under /var/cache/varnock
# (VARNOCK_ROOT_CACHE), named by a hash of what goes into it, so a changed
# package list makes a new root and the old one is removed.
#
#   scripts/build-root.sh make       make the root unless it exists; prints it
#   scripts/build-root.sh upgrade [--offline]
#                                    make it, then upgrade every package in it;
#                                    an index that cannot be fetched stops it
#                                    with a line naming it; --offline fetches
#                                    nothing and leaves the root as it is
#   scripts/build-root.sh newest     "package:arch version" of the newest each
#                                    linked package the root's lists offer
#   scripts/build-root.sh enter [--src DIR] [--] CMD...
#                                    run CMD in the root, DIR (default: this
#                                    checkout) mounted at /src, the working
#                                    directory; environment kept as given
#   scripts/build-root.sh path       the root's directory (made if missing)
#   scripts/build-root.sh name       the root's directory, made or not
#
# Entering takes a private mount namespace (unshare --mount): whatever is
# mounted for the command goes away with it, nothing is left on the host.
# Needs root, mmdebstrap, dpkg-dev (the cross compilers' GNU types) and the
# Debian archive keyring (Debian 12's holds Debian 13's keys).
# VARNOCK_APT_EXTRA_SOURCE is one more sources line for the upgrade, for the
# tests of an index that cannot be fetched.
#
#   scripts/build-root.sh --fuzz COMMAND...
#                                    the same commands on the fuzzing root:
#                                    made the same way, from the same suites,
#                                    with this machine's architecture only and
#                                    clang beside the release's libstdc++ and
#                                    Boost, so that the fuzzers and the reply
#                                    decoder's tests run against what ships
#                                    (scripts/fuzz.sh). Its own package list
#                                    makes its own key: neither root's list
#                                    removes the other.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${VARNOCK_ROOT_CACHE:-/var/cache/varnock}
# The archives (VARNOCK_DEBIAN_MIRROR, VARNOCK_DEBIAN_SECURITY), read where
# the curl source and the release's --sources read them too.
{ read -r mirror && read -r security; } < <("$repo/scripts/sbom/sbom.py" apt-mirrors)
log() { echo "build-root: $*" >&2; }

source "$repo/scripts/architectures.sh"
native=$(dpkg --print-architecture)
flavour=
if [[ ${1:-} == --fuzz ]]; then
  flavour=fuzz-
  shift
fi
if [[ -z $flavour ]]; then
  mapfile -t archs < <(arch_shipped)
else
  archs=("$native")
fi

# The packages whose static libraries (and start files) the program links.
linked=(libc6-dev libstdc++-14-dev libgcc-14-dev libssl-dev libnghttp2-dev
        libc-ares-dev zlib1g-dev libzstd-dev libboost-json-dev libidn2-dev
        libunistring-dev)
tools=(g++-14 g++ cmake ninja-build pkg-config dpkg-dev patch file binutils
       python3 python3-jsonschema ca-certificates)
packages=("${tools[@]}")
for a in "${archs[@]}"; do
  if [[ $a != "$native" ]]; then
    gnu_type=$(arch_gnu_type "$a")
    packages+=("g++-14-$gnu_type")
  fi
  packages+=("${linked[@]/%/:$a}")
done
if [[ -n $flavour ]]; then
  # clang's own runtime for libFuzzer and the sanitizers; GoogleTest for the
  # reply decoder's tests; libdeflate, the content decoder's oracle; the rest
  # only so that the project configures as on the host (the fuzz build links
  # none of it).
  packages+=(clang libclang-rt-19-dev libgtest-dev libdeflate-dev
             libcurl4-openssl-dev)
fi

key=$( (printf '%s\n' "${archs[@]}" "${packages[@]}" "$mirror" "$security") |
  sha256sum | cut -c1-12)
root=$cache/debian-13-$flavour$key

sources() {
  echo "deb $mirror trixie main"
  echo "deb $mirror trixie-updates main"
  echo "deb $security trixie-security main"
  echo "deb-src $mirror trixie main"
  echo "deb-src $mirror trixie-updates main"
  echo "deb-src $security trixie-security main"
}

make_root() {
  [[ -f $root/.complete ]] && return
  mkdir -p "$cache"
  # Only the making is locked: the root is then entered by any number of
  # commands at once.
  (
    flock 8
    [[ -f $root/.complete ]] && exit
    others=$(find "$cache" -mindepth 1 -maxdepth 1 -type d -regextype egrep \
      -regex ".*/debian-13-$flavour[0-9a-f]{12}" ! -path "$root")
    if [[ -n $others ]]; then
      log "removing roots of another package list: $others"
      rm -rf $others
    fi
    rm -rf "$root" "$root.tmp"
    log "making $root (${archs[*]})"
    started=$SECONDS
    arch_list=$(printf '%s\n' "$native" "${archs[@]}" | awk '!seen[$0]++' | paste -sd,)
    mmdebstrap --variant=apt --architectures="$arch_list" \
      --include="$(IFS=,; echo "${packages[*]}")" \
      --aptopt='APT::Install-Recommends "false"' \
      --customize-hook='mkdir -p "$1/src"' \
      trixie "$root.tmp" - < <(sources) >&2
    touch "$root.tmp/.complete"
    mv "$root.tmp" "$root"
    log "made in $((SECONDS - started)) s: $(du -sh "$root" | cut -f1)"
  ) 8>"$cache/lock"
}

# The command in the root, /proc, /dev and /src mounted in a namespace of its
# own; resolv.conf copied so that apt can reach the archive from inside.
enter() {
  local src=$repo
  if [[ ${1:-} == --src ]]; then src=$(realpath "$2"); shift 2; fi
  [[ ${1:-} == -- ]] && shift
  (($#)) || { log "enter: no command"; exit 2; }
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  unshare --mount --propagation private -- /bin/sh -c '
    root=$1 src=$2; shift 2
    mount -t proc proc "$root/proc" &&
    mount --rbind /dev "$root/dev" &&
    mount -t tmpfs tmpfs "$root/tmp" &&
    mount --bind "$src" "$root/src" || exit 1
    exec chroot "$root" /usr/bin/env -C /src PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
  ' enter "$root" "$src" "$@"
}

upgrade() {  # [--offline]
  if [[ ${1:-} == --offline ]]; then
    log "offline: not upgrading $root; its packages are those of its last upgrade"
    return
  fi
  log "upgrading $root to the newest of trixie, trixie-updates and trixie-security"
  # Without --error-on=any, apt keeps an old list where a new one cannot be
  # fetched, and exits 0. The extra source goes into a copy of the list, in
  # the command's own /tmp.
  local out failed
  if ! out=$(enter -- env EXTRA="${VARNOCK_APT_EXTRA_SOURCE:-}" sh -c '
      { cat /etc/apt/sources.list; echo "$EXTRA"; } >/tmp/sources.list
      exec apt-get -o Dir::Etc::sourcelist=/tmp/sources.list -qq --error-on=any update' 2>&1); then
    failed=$("$repo/scripts/sbom/sbom.py" apt-failures <<<"$out")
    log "cannot fetch ${failed:-the indexes: $(grep -m1 '^E:' <<<"$out")}; stopping" \
      "(scripts/release.sh --offline builds with the root as it is)"
    exit 1
  fi
  enter -- sh -c 'export DEBIAN_FRONTEND=noninteractive
    apt-get -y -qq --no-install-recommends dist-upgrade >/dev/null && apt-get clean' >&2
}

# What the lists offer, read back by scripts/check-release.sh where it
# cannot fetch. apt-cache names a package of this machine's architecture
# without it.
newest() {
  local wanted=() a
  for a in "${archs[@]}"; do wanted+=("${linked[@]/%/:$a}"); done
  enter -- apt-cache policy "${wanted[@]}" | awk -v native="$native" '
    /^[^ ].*:$/ { name = substr($0, 1, length($0) - 1); if (name !~ /:/) name = name ":" native }
    /^  Candidate: / { print name, $2 }'
}

case ${1:-} in
  make) make_root; echo "$root" ;;
  upgrade) make_root; upgrade "${2:-}" ;;
  newest) make_root; newest ;;
  path) make_root; echo "$root" ;;
  name) echo "$root" ;;
  enter) shift; make_root; enter "$@" ;;
  *) echo "usage: $0 [--fuzz] make|upgrade [--offline]|newest|path|name|enter [--src DIR] [--] CMD..." >&2; exit 2 ;;
esac
