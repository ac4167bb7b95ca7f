#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Proves that a release is reproducible: clones the committed HEAD into
# another directory (with this work tree's changes, when it has any, and
# then --dirty, as the release had to be), builds it there with scripts/release.sh (its own
# build directories and its own curl build under its own .deps/), and
# compares every file of that dist/, and the image when there is one, with
# this checkout's dist/ (DIST_DIR), which scripts/release.sh must have built
# from the same commit. Both builds run in the Debian 13 build root, each
# checkout mounted at the same path there (/src): that path is the same, but
# everything else (the clone, its build directories, its own curl build) is
# the second build's own. Any difference is
# explained with diffoscope (Debian's diffoscope-minimal).
#   scripts/check-reproducible.sh [ARCH...]   (default: every arch in dist/)
# Runs scripts/release.sh --no-install, so the packages must be there; the
# second curl build needs the Debian archive (its source).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
dist=$(realpath "${DIST_DIR:-dist}")

source scripts/manifest.sh
source scripts/work-tree.sh
archs=("$@")
if ((${#archs[@]} == 0)); then
  mapfile -t archs < <(manifest_archs "$dist")
fi
mapfile -t archs < <(printf '%s\n' "${archs[@]}" | LC_ALL=C sort -u)

other=$(mktemp -d /tmp/varnock-reproduce.XXXXXX)
trap 'rm -rf "$other"' EXIT
git clone -q --no-local "$repo" "$other/src"
git -C "$other/src" checkout -q --detach "$(git rev-parse HEAD)"
release_args=()
if [[ -n $(tree_changes) ]]; then
  git diff --binary HEAD | git -C "$other/src" apply --binary
  git ls-files -z --others --exclude-standard | xargs -0r cp -p --parents -t "$other/src"
  release_args=(--dirty)
fi
started=$SECONDS
(cd "$other/src" && DIST_DIR=dist RELEASE_BUILD_DIR=build-release \
  scripts/release.sh --no-install --no-image ${release_args[@]+"${release_args[@]}"} "${archs[@]}") >"$other/release.log" 2>&1 ||
  { cat "$other/release.log"; echo "check-reproducible: the second build failed"; exit 1; }
files=()
for a in "${archs[@]}"; do
  for kind in program bill notices deb; do
    files+=("$dist/$(manifest_files "$dist" "$kind" "$a")")
  done
done
# The image too, when this dist/ has one and every architecture it holds
# was built again.
mapfile -t shipped < <(manifest_archs "$dist")
image=$(manifest_files "$dist" image)
if [[ -n $image && " ${archs[*]} " == " ${shipped[*]} " ]]; then
  (cd "$other/src" && DIST_DIR=dist scripts/image.sh) >>"$other/release.log" 2>&1 ||
    { cat "$other/release.log"; echo "check-reproducible: the second image failed"; exit 1; }
  files+=("$dist/$image")
fi
echo "check-reproducible: second build of ${archs[*]} in $((SECONDS - started)) s"

failures=0
for f in "${files[@]}"; do
  name=$(basename "$f")
  if cmp -s "$f" "$other/src/dist/$name"; then
    echo "check-reproducible: same  $name"
  else
    echo "check-reproducible: DIFFERS $name"
    diffoscope --text - "$f" "$other/src/dist/$name" | head -n 60 || true
    failures=$((failures + 1))
  fi
done
((failures == 0)) || { echo "check-reproducible: $failures files differ"; exit 1; }
echo "check-reproducible: all the same"
