#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Builds the OCI image archive dist/varnock-client-<version>.oci.tar from the
# executables and bills of materials the release listed in dist/MANIFEST
# (scripts/release.sh, which runs it): one index holding a platform for each
# architecture released (its OCI platform in scripts/architectures), each
# image FROM scratch with only the probe, its bill, its THIRD-PARTY-NOTICES
# and the project's LICENSE, running as the user 65532.
# With buildah (Debian's); a scratch image with COPY needs no emulation and
# pulls nothing. Every date in it is the commit's (--timestamp), so the same
# commit gives the same archive; the commit is the one the bills name. The
# manifests and the index carry the OCI annotations registries and scanners
# read: licences (the SPDX expression of everything inside, from the bills),
# revision, version and created (the commit's date). Then lists it in the
# manifest.
#   scripts/image.sh            (DIST_DIR, default dist)
set -euo pipefail
cd "$(dirname "$0")/.."
dist=$(realpath "${DIST_DIR:-dist}")
source scripts/manifest.sh

source scripts/architectures.sh
mapfile -t archs < <(manifest_archs "$dist")
((${#archs[@]})) || { echo "image: no program listed in $dist/MANIFEST" >&2; exit 1; }
mapfile -t bills < <(manifest_files "$dist" bill)
# The commit and its date as the bills name them: the release alone knows
# whether the work tree differed from it.
read -r commit created < <(jq -rs '[.[].metadata
    | "\(.component.properties[] | select(.name == "varnock:commit").value) \(.timestamp)"]
    | unique | if length == 1 then .[0] else error("the bills name different commits") end' \
  "${bills[@]/#/$dist/}")
epoch=$(date -u -d "$created" +%s)
# The project's licence and each embedded component's, compound ones
# bracketed: the licence of the image's contents as a whole.
licenses=$(jq -rs '[.[] | .metadata.component, .components[] | .licenses[]?
    | .expression // .license.id] | unique
    | map(if test(" ") then "(" + . + ")" else . end) | join(" AND ")' \
  "${bills[@]/#/$dist/}")
annotations=("org.opencontainers.image.licenses=$licenses"
             "org.opencontainers.image.revision=$commit"
             "org.opencontainers.image.created=$created")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Storage of its own: nothing of the machine's images is read or changed.
buildah=(buildah --root "$work/storage" --runroot "$work/run" --storage-driver vfs)

version=
images=()
for a in "${archs[@]}"; do
  name=$(manifest_files "$dist" program "$a")
  exe=$dist/$name
  version=${name#varnock-client-}
  version=${version%-linux-$a}
  context=$work/context-$a
  mkdir -p "$context"
  cp -p "$exe" "$context/varnock-client"
  cp -p "$exe.cdx.json" "$context/varnock-client.cdx.json"
  cp -p "$exe.THIRD-PARTY-NOTICES" "$context/THIRD-PARTY-NOTICES"
  cp -p LICENSE "$context/LICENSE"
  cat >"$context/Containerfile" <<EOF
FROM scratch
COPY varnock-client /varnock-client
COPY varnock-client.cdx.json THIRD-PARTY-NOTICES LICENSE /usr/share/doc/varnock-client/
USER 65532:65532
ENTRYPOINT ["/varnock-client"]
LABEL org.opencontainers.image.title="varnock-client" \\
      org.opencontainers.image.version="$version" \\
      org.opencontainers.image.revision="$commit"
EOF
  platform=$(arch_platform "$a")
  "${buildah[@]}" build -q --platform "$platform" --timestamp "$epoch" \
    "${annotations[@]/#/--annotation=}" \
    --annotation "org.opencontainers.image.version=$version" \
    -f "$context/Containerfile" -t "localhost/varnock-client:$a" "$context" >/dev/null
  images+=("localhost/varnock-client:$a")
done

# A tag cannot hold the + of a modified tree's version.
tag=${version//+/_}
list=localhost/varnock-client:$tag
"${buildah[@]}" manifest create "$list" >/dev/null
for image in "${images[@]}"; do
  "${buildah[@]}" manifest add "$list" "containers-storage:$image" >/dev/null
done
archive=$dist/varnock-client-$version.oci.tar
rm -f "$archive"
"${buildah[@]}" manifest push -q --all --format oci "$list" \
  "oci-archive:$archive:varnock-client:$tag"
# The archive's own tar entries carry the time of writing.
repack=$work/repack
mkdir "$repack"
tar -xf "$archive" -C "$repack"
# buildah annotates the index's entries but not the index itself: its blob
# is rewritten with them, and the layout's index.json pointed at it.
/usr/bin/python3 - "$repack" "${annotations[@]}" \
  "org.opencontainers.image.version=$version" <<'EOF'
import hashlib, json, os, sys
root, pairs = sys.argv[1], sys.argv[2:]
with open(os.path.join(root, "index.json")) as f:
    layout = json.load(f)

def rewrite(entry, change):
    """The blob `entry` points at, changed in place, stored anew under its
    new digest, and `entry` pointed at that."""
    old = os.path.join(root, "blobs", *entry["digest"].split(":"))
    with open(old) as f:
        blob = json.load(f)
    change(blob)
    data = json.dumps(blob, separators=(",", ":")).encode()
    digest = hashlib.sha256(data).hexdigest()
    os.remove(old)
    with open(os.path.join(root, "blobs", "sha256", digest), "wb") as f:
        f.write(data)
    entry["digest"], entry["size"] = f"sha256:{digest}", len(data)

def drop_empty_annotations(manifest):
    # buildah gives an image FROM scratch empty base-image annotations,
    # which say nothing.
    kept = {k: v for k, v in manifest.get("annotations", {}).items() if v}
    if kept:
        manifest["annotations"] = kept
    else:
        manifest.pop("annotations", None)

def annotate(index):
    for entry in index["manifests"]:
        rewrite(entry, drop_empty_annotations)
    index.setdefault("annotations", {}).update(p.split("=", 1) for p in pairs)

rewrite(layout["manifests"][0], annotate)
with open(os.path.join(root, "index.json"), "w") as f:
    json.dump(layout, f, separators=(",", ":"))
EOF
tar --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
  --format=gnu -cf "$archive" -C "$repack" .
echo "image: $(basename "$archive") ($(stat -c %s "$archive") bytes)" >&2
manifest_add "$dist" all image "$(basename "$archive")"
