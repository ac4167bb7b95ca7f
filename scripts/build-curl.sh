#!/usr/bin/env bash
# Builds the small static libcurl the program links: Debian 12's curl source
# package (Debian's patches applied), configured with curl's CMake for HTTP
# and HTTPS over OpenSSL, HTTP/2, gzip, proxies with basic credentials and
# c-ares for names, and nothing else.
#
#   scripts/build-curl.sh DEPS_DIR [VERSION]
#
# Installs into DEPS_DIR/curl-<version>-<hash>/ and prints that directory on
# the last line of standard output. <hash> is taken over the options below,
# so a change to them builds afresh. A finished install is reused without any
# download: with VERSION, the one of that version; without, the newest one
# present. Only when none is present is the source fetched, through a private
# apt source list under DEPS_DIR (the system's apt configuration is not
# touched), at VERSION or else the newest in bookworm and its security
# updates; apt checks the indexes against the Debian archive keyring and the
# files against the indexes.
# Needs: dpkg-dev, cmake, ninja-build, gcc, libssl-dev, libnghttp2-dev,
# libc-ares-dev, zlib1g-dev (scripts/setup.sh).
set -euo pipefail

deps=${1:?usage: build-curl.sh DEPS_DIR [VERSION]}
want_version=${2:-}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)

options=(
  -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_C_FLAGS=-ffunction-sections -fdata-sections"
  "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
  -DCMAKE_INSTALL_LIBDIR=lib
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_CURL_EXE=OFF
  -DBUILD_TESTING=OFF
  -DENABLE_MANUAL=OFF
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
  -DCURL_DISABLE_CRYPTO_AUTH=ON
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
  -DENABLE_WEBSOCKETS=OFF
  -DCURL_USE_LIBPSL=OFF
  -DCURL_USE_LIBSSH2=OFF
  -DCURL_USE_LIBSSH=OFF
  -DUSE_LIBIDN2=OFF
  -DCURL_BROTLI=OFF
  -DCURL_ZSTD=OFF
  -DUSE_NGTCP2=OFF
  -DUSE_QUICHE=OFF
  -DUSE_MSH3=OFF
  # Verbose strings stay: without them curl_easy_strerror() and the error
  # buffer lose the causes the failure line reports.
  -DCURL_DISABLE_VERBOSE_STRINGS=OFF
)
# Our own changes to curl, applied in name order; their reasons are in their
# headers. They are part of what the hash covers.
patches=("$(cd "$(dirname "$0")" && pwd)"/curl-patches/*.patch)
hash=$({
  printf '%s\n' "${options[@]}"
  cat "${patches[@]}"
} | sha256sum | cut -c1-12)

log() { echo "build-curl: $*" >&2; }

# A finished install holds the "complete" stamp, written last.
find_install() {
  local pattern="curl-${want_version:-*}-$hash"
  local found
  found=$(find "$deps" -maxdepth 2 -path "$deps/$pattern/complete" 2>/dev/null |
    sort -V | tail -n 1)
  [[ -n $found ]] && dirname "$found"
}

if install=$(find_install); then
  log "reusing curl $(cat "$install/version") in $install"
  echo "$install"
  exit 0
fi

apt_dir=$deps/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$apt_dir/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
EOF
apt_options=(
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
  -o "Dir::Etc::sourceparts=-"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
)
# apt drops to its own user for downloads, which cannot write here.
if ((EUID == 0)); then apt_options+=(-o "APT::Sandbox::User=root"); fi

log "fetching the source index of bookworm"
apt-get "${apt_options[@]}" -qq update
if [[ -z $want_version ]]; then
  want_version=$(apt-cache "${apt_options[@]}" showsrc curl |
    sed -n 's/^Version: //p' | sort -V | tail -n 1)
fi
[[ -n $want_version ]] || { log "no curl source package found"; exit 1; }

work=$(mktemp -d "$deps/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
log "fetching curl $want_version"
(cd "$work" && apt-get "${apt_options[@]}" -qq source --only-source \
  "curl=$want_version" >&2)
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'curl-*')
for p in "${patches[@]}"; do
  log "applying $(basename "$p")"
  patch -d "$source_dir" -p1 --forward --quiet <"$p" >&2
done

install=$deps/curl-$want_version-$hash
rm -rf "$install"
log "building curl $want_version"
cmake -S "$source_dir" -B "$work/build" -G Ninja "${options[@]}" \
  -DCMAKE_INSTALL_PREFIX="$install" >&2
ninja -C "$work/build" install >&2

echo "$want_version" >"$install/version"
printf '%s\n' "${options[@]}" >"$install/options"
touch "$install/complete"
log "built curl $want_version into $install"
echo "$install"
