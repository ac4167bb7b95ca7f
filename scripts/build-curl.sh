#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Builds the small static libcurl the program links: Debian 13's curl source
# package (Debian's patches applied, then the project's own in
# scripts/curl-patches/*.patch, in name order, with no fuzz: a hunk whose
# context moved fails the build), configured with curl's CMake
# for HTTP and HTTPS over OpenSSL, HTTP/2, proxies with basic credentials
# and c-ares for names, and nothing else. (zlib stays linked in, but its
# decoder is switched off on every transfer: the client undoes content
# codings itself, client/content_decoder.h.)
#
#   scripts/build-curl.sh [--offline] [--arch ARCH] DEPS_DIR [VERSION]
#
# ARCH is a Debian architecture of scripts/architectures (default: this
# machine's); another one is cross-built with
# cmake/toolchains/debian-cross.cmake. Installs into
# DEPS_DIR/curl-<version>-<arch>-<key>/ and prints that directory on the last
# line of standard output. <key> is a hash over everything the library is
# built from besides curl's version: the architecture, the compiler's
# version, the ABI flags the target's libraries were built with
# (scripts/abi-flags.sh), the Debian versions of the headers and libraries it is compiled
# against, the patches and the options below. So an upgraded libssl-dev or a
# new patch builds afresh, and so does a newer curl source: each run first
# asks the Debian archive (through a private apt source list under DEPS_DIR,
# scripts/sbom/sbom.py apt-options; the system's apt configuration is not
# touched, and apt checks the index against the Debian archive keyring) for
# the newest curl in trixie, trixie-updates and trixie-security; a version the index lists but the
# archive does not serve is passed over, loudly, for the newest that can be
# fetched. An index or source that cannot be fetched stops the build with a
# line naming it; --offline asks nothing and uses the newest build already
# made with the same key, and says so. With VERSION, that version is used
# (and fetched only if it was never built). One run at a time per
# DEPS_DIR (flock).
# Runs in the build root (scripts/build-root.sh), which holds what it needs:
# dpkg-dev, cmake, ninja-build, gcc-14 (or the cross compiler), patch,
# libssl-dev, libnghttp2-dev, libc-ares-dev, zlib1g-dev, libzstd-dev for
# ARCH. VARNOCK_CURL_SANITIZE=1 builds it with AddressSanitizer and UBSan
# instead, with this machine's gcc, to be linked into a dynamic test program.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
native_arch=$(dpkg --print-architecture)
arch=$native_arch
offline=false
while [[ ${1:-} == --* ]]; do
  case $1 in
    --arch) arch=${2:?--arch needs an architecture}; shift 2 ;;
    --offline) offline=true; shift ;;
    *) break ;;
  esac
done
deps=${1:?usage: build-curl.sh [--offline] [--arch ARCH] DEPS_DIR [VERSION]}
want_version=${2:-}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)

log() { echo "build-curl: $*" >&2; }

# One configure at a time: two would otherwise fetch into, build in and
# remove the same directories.
exec 9>"$deps/build-curl.lock"
if ! flock -n 9; then
  log "waiting for another build of curl in $deps"
  flock 9
fi

source "$root/scripts/architectures.sh"
toolchain=()
if [[ $arch == "$native_arch" ]]; then
  compiler=gcc-14
  command -v "$compiler" >/dev/null || compiler=gcc
else
  toolchain=("-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchains/debian-cross.cmake"
             "-DVARNOCK_DEB_ARCH=$arch")
  gnu_type=$(arch_gnu_type "$arch")
  compiler=$gnu_type-gcc-14
fi
command -v "$compiler" >/dev/null || { log "no compiler $compiler"; exit 1; }

options=(
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_COMPILER="$compiler"
  "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
  -DCMAKE_INSTALL_LIBDIR=lib
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_CURL_EXE=OFF
  -DBUILD_TESTING=OFF
  -DENABLE_CURL_MANUAL=OFF
  -DCURL_ENABLE_EXPORT_TARGET=ON  # also what installs the library
  # What the program uses.
  -DCURL_ENABLE_SSL=ON
  -DCURL_USE_OPENSSL=ON
  -DUSE_NGHTTP2=ON
  -DCURL_ZLIB=ON
  -DENABLE_ARES=ON
  -DENABLE_IPV6=ON
  # The program chooses its trusted roots itself; no compiled-in default.
  -DCURL_CA_BUNDLE=none
  -DCURL_CA_PATH=none
  -DCURL_CA_FALLBACK=OFF
  # The system's OpenSSL configuration applies where there is one.
  -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=OFF
  # Every protocol but HTTP(S).
  -DHTTP_ONLY=ON
  # Features the program never uses. Basic credentials for proxies stay
  # (CURL_DISABLE_HTTP_AUTH would take them too).
  -DCURL_DISABLE_ALTSVC=ON
  -DCURL_DISABLE_COOKIES=ON
  -DCURL_DISABLE_DIGEST_AUTH=ON
  -DCURL_DISABLE_KERBEROS_AUTH=ON
  -DCURL_DISABLE_NEGOTIATE_AUTH=ON
  -DCURL_DISABLE_BEARER_AUTH=ON
  -DCURL_DISABLE_AWS=ON
  -DCURL_DISABLE_SHA512_256=ON
  -DCURL_DISABLE_SRP=ON
  -DCURL_DISABLE_BINDLOCAL=ON
  -DCURL_DISABLE_HEADERS_API=ON
  -DCURL_DISABLE_IPFS=ON
  -DCURL_DISABLE_NTLM=ON
  -DCURL_USE_GSSAPI=OFF
  -DCURL_DISABLE_DOH=ON
  -DCURL_DISABLE_GETOPTIONS=ON
  -DCURL_DISABLE_HSTS=ON
  -DCURL_DISABLE_MIME=ON
  -DCURL_DISABLE_NETRC=ON
  -DCURL_DISABLE_PARSEDATE=ON
  -DCURL_DISABLE_PROGRESS_METER=ON
  -DCURL_DISABLE_SHUFFLE_DNS=ON
  -DCURL_DISABLE_LIBCURL_OPTION=ON
  -DENABLE_UNIX_SOCKETS=OFF
  -DCURL_DISABLE_WEBSOCKETS=ON
  -DCURL_USE_LIBPSL=OFF
  -DCURL_USE_LIBSSH2=OFF
  -DCURL_USE_LIBSSH=OFF
  -DUSE_LIBIDN2=OFF
  -DCURL_BROTLI=OFF
  -DCURL_ZSTD=OFF
  -DUSE_NGTCP2=OFF
  -DUSE_QUICHE=OFF
  -DUSE_MSH3=OFF
  -DUSE_OPENSSL_QUIC=OFF
  -DUSE_HTTPSRR=OFF
  -DUSE_ECH=OFF
  # Verbose strings stay: without them curl_easy_strerror() and the error
  # buffer lose the causes the failure line reports.
  -DCURL_DISABLE_VERBOSE_STRINGS=OFF
)
# The source and build directories are named in the objects (__FILE__,
# debug info); they are mapped to fixed names so that the library is the
# same whatever DEPS_DIR is.
# The target's libraries were built with these (64-bit time_t on armhf):
# without them the structures passed to them would differ.
c_flags="-ffunction-sections -fdata-sections $("$root/scripts/abi-flags.sh" "$arch")"
c_flags=${c_flags% }
if [[ ${VARNOCK_CURL_SANITIZE:-} == 1 ]]; then
  # Objects instrumented for AddressSanitizer and UBSan; the test program
  # that links them brings the runtimes.
  c_flags+=" -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all -g"
fi
c_flags_mapped='-ffile-prefix-map=<source>=curl -ffile-prefix-map=<build>=curl-build'

patches=()
if [[ -d $root/scripts/curl-patches ]]; then
  while IFS= read -r p; do patches+=("$p"); done < <(
    find "$root/scripts/curl-patches" -maxdepth 1 -type f -name '*.patch' |
      LC_ALL=C sort)
fi

# Everything the build's bytes depend on besides curl's own version. The
# cross toolchain's settings follow from the architecture (dpkg-architecture).
built_against=(libc6-dev libssl-dev libnghttp2-dev libc-ares-dev zlib1g-dev)
describe() {
  echo "arch $arch"
  echo "compiler $("$compiler" --version | head -n 1)"
  local p v
  for p in "${built_against[@]}"; do
    v=$(dpkg-query -W -f='${Version}' "$p:$arch" 2>/dev/null) ||
      { log "$p:$arch is not installed"; return 1; }
    echo "package $p:$arch $v"
  done
  for p in ${patches[@]+"${patches[@]}"}; do
    echo "patch $(basename "$p") $(sha256sum <"$p" | cut -d' ' -f1)"
  done
  echo "c-flags $c_flags $c_flags_mapped"
  printf 'option %s\n' "${options[@]}"
}
description=$(describe)
key=$(sha256sum <<<"$description" | cut -c1-12)

# A finished install holds the "complete" stamp, written last.
find_install() {  # [VERSION]
  local found
  found=$(find "$deps" -maxdepth 2 \
    -path "$deps/curl-${1:-*}-$arch-$key/complete" 2>/dev/null |
    sed 's|/complete$||' | sort -V | tail -n 1)
  [[ -n $found ]] && echo "$found"
}
reuse() {
  log "reusing curl $(cat "$1/version") for $arch in $1"
  echo "$1"
  exit 0
}

if [[ -n $want_version ]] && install=$(find_install "$want_version"); then
  reuse "$install"
fi
if $offline; then
  install=$(find_install "$want_version") ||
    { log "offline, and no curl built for $arch with key $key in $deps"; exit 1; }
  log "offline: not asking the Debian archive for a newer curl source" \
    "(a security update); using the newest cached build, curl $(cat "$install/version")"
  reuse "$install"
fi

apt_dir=$deps/apt
# VARNOCK_APT_EXTRA_SOURCE: one more line, for the tests of a source that
# cannot be fetched.
apt_option_lines=$("$root/scripts/sbom/sbom.py" apt-options "$apt_dir" trixie \
  --extra "${VARNOCK_APT_EXTRA_SOURCE:-}")
mapfile -t apt_options <<<"$apt_option_lines"

# An unchanged index costs one conditional request per suite. Without
# --error-on=any, apt keeps an old list where a new one cannot be fetched.
if ! timeout 60 apt-get "${apt_options[@]}" -qq --error-on=any update >"$apt_dir/update.log" 2>&1; then
  failed=$("$root/scripts/sbom/sbom.py" apt-failures <"$apt_dir/update.log")
  failed=${failed:-$(grep -m1 '^E:' "$apt_dir/update.log" || echo "no answer in 60 s")}
  log "cannot fetch the index of curl sources: $failed; --offline builds the newest curl already built"
  exit 1
fi
if [[ -n $want_version ]]; then
  candidates=("$want_version")
else
  mapfile -t candidates < <(apt-cache "${apt_options[@]}" showsrc curl |
    sed -n 's/^Version: //p' | sort -Vru)
  ((${#candidates[@]})) || { log "no curl source package found"; exit 1; }
fi
newest_listed=${candidates[0]}

# The newest listed version that was built before or can be fetched now. The
# source of one version is fetched once for every architecture.
# Fixed names under the lock, so that the prefix maps name fixed paths.
work=$deps/work-$arch
rm -rf "$work"
mkdir -p "$work/src"
trap 'rm -rf "$work"' EXIT
source_dir=
for want_version in "${candidates[@]}"; do
  if install=$(find_install "$want_version"); then break; fi
  install=
  sources=$deps/sources/curl-$want_version
  if [[ ! -f $sources/fetched ]]; then
    log "fetching curl $want_version"
    rm -rf "$sources"
    mkdir -p "$sources"
    if ! (cd "$sources" && apt-get "${apt_options[@]}" -qq source --download-only \
      --only-source "curl=$want_version") >"$apt_dir/source.log" 2>&1; then
      log "curl $want_version cannot be fetched: $(grep -m1 '^E:' "$apt_dir/source.log")"
      rm -rf "$sources"
      continue
    fi
    touch "$sources/fetched"
  fi
  # Debian's own patches (its security fixes) are applied here. apt has
  # checked every file against the archive's signed index; the uploader's
  # own signature on the .dsc has no keyring here.
  (cd "$work/src" && dpkg-source --no-check -x "$sources"/curl_*.dsc curl >&2)
  source_dir=$work/src/curl
  break
done
if [[ -z $install && -z $source_dir ]]; then
  log "none of curl ${candidates[*]} can be fetched from the Debian archive"
  exit 1
fi
if [[ $want_version != "$newest_listed" ]]; then
  log "WARNING: the Debian archive lists curl $newest_listed but does not serve it;"
  log "WARNING: building with curl $want_version, the newest it serves"
fi
if [[ -n $install ]]; then
  echo "$newest_listed" >"$install/newest-listed"
  reuse "$install"
fi
for p in ${patches[@]+"${patches[@]}"}; do
  log "applying $(basename "$p")"
  patch -p1 --batch --forward --fuzz=0 -d "$source_dir" <"$p" >&2
done

install=$deps/curl-$want_version-$arch-$key
rm -rf "$install"
log "building curl $want_version for $arch"
flags="$c_flags -ffile-prefix-map=$source_dir=curl -ffile-prefix-map=$work/build=curl-build"
cmake -S "$source_dir" -B "$work/build" -G Ninja ${toolchain[@]+"${toolchain[@]}"} \
  "${options[@]}" "-DCMAKE_C_FLAGS=$flags" \
  -DCMAKE_INSTALL_PREFIX="$install" >&2
ninja -C "$work/build" install >&2

echo "$want_version" >"$install/version"
echo "$newest_listed" >"$install/newest-listed"
echo "$arch" >"$install/arch"
echo "$description" >"$install/built-from"
cp "$source_dir/debian/copyright" "$install/copyright"
# name, SHA-256 and the patch itself, for the bill of materials.
mkdir -p "$install/patches"
for p in ${patches[@]+"${patches[@]}"}; do cp "$p" "$install/patches/"; done
touch "$install/complete"
log "built curl $want_version for $arch into $install"
echo "$install"
