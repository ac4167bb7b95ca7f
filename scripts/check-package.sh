#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Builds the Debian packages of the build in build/ with CPack and checks
# them: their metadata, lintian (no errors; warnings and notes are shown),
# that apt installs both without forcing on this machine, and the -dev
# package in the Debian 13 build root too (a simulation from the lists each
# root last fetched: what the packages depend on must be there to be had);
# then unpacks both into an empty root with `dpkg --root`, runs the program
# from there (`-h`: the usage text on standard error, status 0), renders its
# man page, and builds the consumer example against the -dev package's CMake
# package. Runs as root (dpkg --root). Needs the host build, linked with
# this machine's libcurl, configured in build/ (the static program's package
# is checked by scripts/check-release.sh), and the Debian 13 root
# (scripts/build-root.sh). scripts/check-contributor.sh installs the
# packages for real, in a fresh Debian 13 root.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

build_dir=${BUILD_DIR:-build}
ninja -C "$build_dir" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "check-package: FAIL $*"
  failures=$((failures + 1))
}
ok() { echo "check-package: ok   $*"; }

version=$(sed -n 's/^VARNOCK_VERSION:INTERNAL=//p' "$build_dir/CMakeCache.txt")
arch=$(dpkg --print-architecture)
cpack --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "check-package: cpack failed"; exit 1; }
deb=$work/out/varnock-client_${version}_$arch.deb
dev_deb=$work/out/varnock-client-dev_${version}_$arch.deb
for f in "$deb" "$dev_deb"; do
  [[ -f $f ]] || { ls "$work/out"; echo "check-package: no $f"; exit 1; }
done
ok "built $(basename "$deb") ($(stat -c %s "$deb") bytes), $(basename "$dev_deb")"

# --- metadata ----------------------------------------------------------------

field() { dpkg-deb --field "$1" "$2"; }
check_field() {  # PACKAGE FIELD REGEX
  local value
  value=$(field "$1" "$2")
  [[ $value =~ $3 ]] || fail "$(basename "$1") $2: '$value' does not match '$3'"
}
check_field "$deb" Package '^varnock-client$'
check_field "$deb" Version "^${version//./\\.}\$"
check_field "$deb" Section '^net$'
check_field "$deb" Maintainer '^[^<>]+ <[^@<>]+@[^@<>]+>$'
check_field "$dev_deb" Package '^varnock-client-dev$'
check_field "$dev_deb" Version "^${version//./\\.}\$"
check_field "$dev_deb" Section '^libdevel$'
check_field "$dev_deb" Depends '(^|, )libcurl4-openssl-dev \(>= 7\.85\.0\)(,|$)'
check_field "$dev_deb" Depends '(^|, )libssl-dev(,|$)'
check_field "$dev_deb" Depends \
  '(^|, )libboost-json-dev \(>= 1\.81\) \| libboost-json1\.81-dev(,|$)'
check_field "$dev_deb" Depends '(^|, )pkgconf(,|$)'
# Computed from the program; Debian 13 renamed the library's package.
check_field "$deb" Depends '(^|, )libcurl4(t64)? '
ok "metadata (Depends: $(field "$deb" Depends))"

# --- lintian -----------------------------------------------------------------

# Errors fail; warnings and notes are shown so that they are seen.
if lintian --fail-on error --display-info --pedantic "$deb" "$dev_deb" >"$work/lintian" 2>&1; then
  ok "lintian: no errors"
else
  fail "lintian reported errors"
fi
grep -E '^[EWIP]: ' "$work/lintian" || true

# --- installed by apt, on each release ---------------------------------------

# apt's simulation takes no lock and changes nothing: the Debian 13 root is
# shared by every build. A dependency no release offers shows here, as it
# would to a user.
apt_installs() {  # WHAT WHERE COMMAND...
  local what=$1 where=$2
  shift 2
  if "$@" >"$work/apt.log" 2>&1; then
    ok "apt installs $what, without forcing, $where"
  else
    cat "$work/apt.log"
    fail "apt cannot install $what $where"
  fi
}
. /etc/os-release
apt_installs "both packages" "on this machine (Debian $VERSION_ID)" \
  apt-get --simulate install "$deb" "$dev_deb"
# The program's Depends are computed for the release it was built on; the
# -dev package's are written by hand, for both releases.
apt_installs "the -dev package" "in the Debian 13 build root" \
  scripts/build-root.sh enter --src "$work/out" -- \
  apt-get --simulate install "/src/$(basename "$dev_deb")"

# --- an empty root -----------------------------------------------------------

# Unpacked only: the root has no C library or libcurl for their Depends,
# which apt satisfied above. The files are what is looked at here.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
if dpkg --root="$root" --force-script-chrootless \
    --unpack "$deb" "$dev_deb" >"$work/dpkg.log" 2>&1; then
  ok "dpkg --root unpacked both packages"
else
  cat "$work/dpkg.log"
  fail "dpkg --root could not unpack the packages"
fi
for pkg in varnock-client varnock-client-dev; do
  status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' "$pkg")
  [[ $status == "install ok unpacked $version" ]] ||
    fail "$pkg in the new root: '$status'"
done
for f in usr/bin/varnock-client usr/share/man/man1/varnock-client.1.gz \
    usr/share/bash-completion/completions/varnock-client \
    usr/share/zsh/vendor-completions/_varnock-client \
    usr/share/doc/varnock-client/copyright usr/share/doc/varnock-client/changelog.gz \
    usr/include/varnock/client.h; do
  [[ -f $root/$f ]] || fail "not in the new root: /$f"
done
grep -qx 'License: Apache-2.0' "$root/usr/share/doc/varnock-client/copyright" ||
  fail "the copyright file does not give the licence, Apache-2.0"

usage_of() {  # PROGRAM_NAME: the usage text the program must print
  printf 'Usage of %s:\n' "$1"
  printf '  -alias string\n    \trotating journey alias (default "j1.local-check")\n'
  printf '  -domain string\n    \toptional domain policy check\n'
  printf '  -endpoint string\n    \tVarnock control endpoint (default "http://127.0.0.1:8053")\n'
}
run_help() {  # NAME ARGV0 COMMAND...
  local name=$1 argv0=$2 status=0
  shift 2
  "$@" -h >"$work/help.out" 2>"$work/help.err" || status=$?
  if ((status != 0)) || [[ -s $work/help.out ]] ||
      ! cmp -s "$work/help.err" <(usage_of "$argv0"); then
    fail "$name -h: exit $status"
    echo "--- stdout"; cat "$work/help.out"
    echo "--- stderr"; cat "$work/help.err"
  else
    ok "$name -h: the usage text on standard error, status 0"
  fi
}
run_help "installed program" "$root/usr/bin/varnock-client" "$root/usr/bin/varnock-client"

man_page=$work/varnock-client.1
gzip -dc "$root/usr/share/man/man1/varnock-client.1.gz" >"$man_page"
source "$repo/scripts/man-lint.sh"
warnings=$(man_page_warnings "$man_page")
if [[ -n $warnings ]]; then
  fail "man page warnings:"$'\n'"$warnings"
else
  ok "man page renders clean (groff -ww, mandoc -T lint)"
fi
rendered=$(man -l "$man_page" 2>/dev/null)
grep -q "varnock-client $version" <<<"$rendered" ||
  fail "man page does not show version $version"

# The -dev package is enough to build against (its Depends are on this host).
if cmake -S examples/consumer -B "$work/consumer" -G Ninja \
      -DCMAKE_PREFIX_PATH="$root/usr" >"$work/consumer.log" 2>&1 &&
    ninja -C "$work/consumer" >>"$work/consumer.log" 2>&1; then
  status=0
  "$work/consumer/consumer" http://127.0.0.1:9 2>"$work/consumer.err" || status=$?
  if ((status == 1)) && grep -q '^health check failed: GET http://127.0.0.1:9/health: ' \
      "$work/consumer.err"; then
    ok "consumer built against the -dev package"
  else
    fail "consumer built against the -dev package: exit $status, $(cat "$work/consumer.err")"
  fi
else
  cat "$work/consumer.log"
  fail "consumer did not build against the -dev package"
fi

if ((failures)); then
  echo "check-package: $failures checks failed"
  exit 1
fi
echo "check-package: both packages are clean, install on both releases and work"
