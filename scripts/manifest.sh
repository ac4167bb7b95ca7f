# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Sourced by the scripts that write dist/ or read it after a release.
# dist/MANIFEST lists every file the release put in dist/, one a line,
# tab-separated: its name, its architecture ("all" for one of every
# architecture), its kind (program, bill, notices, deb, licence, image,
# source) and its SHA-256. What it does not list is not the release's.

# manifest_add DIST ARCH KIND NAME...: lists files of DIST, in place of any
# earlier line of the same name.
manifest_add() {
  local dist=$1 arch=$2 kind=$3 name sum
  shift 3
  for name; do
    sum=$(sha256sum "$dist/$name") || return 1
    if [[ -f $dist/MANIFEST ]]; then
      awk -F '\t' -v name="$name" '$1 != name' "$dist/MANIFEST" >"$dist/MANIFEST.new"
      mv "$dist/MANIFEST.new" "$dist/MANIFEST"
    fi
    printf '%s\t%s\t%s\t%s\n' "$name" "$arch" "$kind" "${sum%% *}" >>"$dist/MANIFEST"
  done
}

# manifest_files DIST KIND [ARCH]: the names of that kind (and architecture).
manifest_files() {
  [[ -f $1/MANIFEST ]] ||
    { echo "no $1/MANIFEST: scripts/release.sh writes it" >&2; return 1; }
  awk -F '\t' -v kind="$2" -v arch="${3:-}" \
    '$3 == kind && (arch == "" || $2 == arch) { print $1 }' "$1/MANIFEST"
}

# manifest_archs DIST: the architectures whose programs were released.
manifest_archs() {
  [[ -f $1/MANIFEST ]] ||
    { echo "no $1/MANIFEST: scripts/release.sh writes it" >&2; return 1; }
  awk -F '\t' '$3 == "program" { print $2 }' "$1/MANIFEST" | LC_ALL=C sort -u
}
