#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Makes a fresh Debian 13 (or 12) root (mmdebstrap, from Debian's mirror:
# nothing but apt and the essential packages, no git) and does in it what a new
# contributor does with this checkout's files: scripts/setup.sh dev,
# ctest --preset dev as root and as nobody, scripts/test.sh --quick, and the
# Debian packages built with CPack and installed with apt, without forcing.
# Prints the time of each step. Needs root, mmdebstrap and the network.
#
#   scripts/check-contributor.sh [--release 13|12] [--keep] [--root DIR]
#     --release   the Debian release of a fresh root (13, the default)
#     --keep      leave the root in place (it is removed otherwise)
#     --root DIR  use the root made before in DIR instead of a fresh one
#
# Roots go under /var/cache/varnock-contrib (VARNOCK_CONTRIB_CACHE), apart
# from the release's build root, which this never touches.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
cache=${VARNOCK_CONTRIB_CACHE:-/var/cache/varnock-contrib}
mirror=${VARNOCK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
security=${VARNOCK_DEBIAN_SECURITY:-http://deb.debian.org/debian-security}

keep=false root= release=13
while (($#)); do
  case $1 in
    --release) release=$2; shift 2 ;;
    --keep) keep=true; shift ;;
    --root) root=$(realpath "$2"); keep=true; shift 2 ;;
    *) echo "usage: $0 [--release 13|12] [--keep] [--root DIR]" >&2; exit 2 ;;
  esac
done
case $release in
  13) suite=trixie ;;
  12) suite=bookworm ;;
  *) echo "check-contributor: Debian $release is not one the project supports" >&2
     exit 2 ;;
esac

log() { echo "check-contributor: $*"; }
# A failed step does not stop the later ones, which a contributor would
# still try; the command fails at the end.
times=()
failed=0
step() {  # NAME COMMAND...: runs it, noting how long it took
  local name=$1 started=$SECONDS outcome=ok
  shift
  log "--- $name"
  if ! "$@"; then
    outcome=FAIL
    failed=$((failed + 1))
  fi
  times+=("$(printf '%5d s  %-4s %s' $((SECONDS - started)) "$outcome" "$name")")
}

made=false
if [[ -z $root ]]; then
  mkdir -p "$cache"
  root=$(mktemp -d "$cache/debian-$release-XXXXXX")
  made=true
fi
cleanup() {
  if $made && ! $keep; then rm -rf --one-file-system "$root"; fi
  return 0
}
trap cleanup EXIT

make_root() {
  # mktemp made the directory; mmdebstrap wants it empty.
  mmdebstrap --variant=apt --aptopt='APT::Install-Recommends "false"' \
    $suite "$root" - <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
EOF
}

# The checkout's files as a clone has them, without .git (the root has no
# git) and without anything built here. In a root used before, its builds
# stay, and files keep their times, so that they build again only what
# changed.
copy_source() {
  local checkout=$root/home/contributor/varnock-client
  mkdir -p "$checkout"
  find "$checkout" -mindepth 1 -maxdepth 1 ! -name 'build*' -exec rm -rf {} +
  git ls-files -z --cached |
    tar --null -T - -cf - --ignore-failed-read |
    tar -xf - -C "$checkout"
}

# COMMAND in the root, as root, in the checkout. / is made a mount point (a
# bind mount of the root onto itself), as it is on a machine or in a
# container; /proc, /sys and /dev as there. All in a mount namespace of its
# own, so nothing stays mounted.
in_root() {
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  unshare --mount --propagation private -- /bin/sh -c '
    root=$1; shift
    mount --bind "$root" "$root" &&
    mount -t proc proc "$root/proc" &&
    mount -t sysfs sysfs "$root/sys" &&
    mount --rbind /dev "$root/dev" &&
    mount -t tmpfs tmpfs "$root/tmp" || exit 1
    exec chroot "$root" /usr/bin/env -i -C /home/contributor/varnock-client \
      PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
      /bin/bash -c "$@"' in_root "$root" "$@"
}

if $made; then
  step "make a Debian $release root ($root)" make_root
  ((failed == 0)) || exit 1
fi
step "copy the checkout" copy_source
step "scripts/setup.sh dev" in_root 'nice scripts/setup.sh dev'
step "ctest --preset dev (root)" in_root '
  source scripts/private-network.sh
  in_private_network ctest --preset dev -j"$(nproc)" --output-on-failure'
# As test.sh does it: ctest keeps its records beside the test lists.
step "ctest --preset dev (nobody)" in_root '
  lists=$(mktemp -d)
  (cd build-dev && find . -name CTestTestfile.cmake -exec cp --parents {} "$lists" \;)
  chown -R nobody:nogroup "$lists"
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    ctest --test-dir "$lists" -j"$(nproc)" --output-on-failure'
step "scripts/test.sh --quick" in_root 'nice scripts/test.sh --quick'
step "the Debian packages installed with apt" in_root '
  set -e
  cpack --config build-dev/CPackConfig.cmake -B /tmp/dist >/tmp/cpack.log ||
    { cat /tmp/cpack.log; exit 1; }
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends /tmp/dist/*.deb >/dev/null
  dpkg-query -W varnock-client varnock-client-dev
  cmake -S examples/consumer -B /tmp/consumer -G Ninja >/dev/null
  ninja -C /tmp/consumer >/dev/null
  source scripts/private-network.sh
  status=0
  in_private_network /tmp/consumer/consumer http://127.0.0.1:9 || status=$?
  [ $status = 1 ]'

log "times on $(nproc) cores (load average $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '%s\n' "${times[@]}"
if ((failed)); then
  log "$failed steps failed"
  exit 1
fi
log "every step passed"
