#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Checks the image archive of scripts/image.sh with a real engine (podman):
#   - its index holds one platform for each architecture released;
#   - the amd64 image of the index runs the probe, as user 65532, against the
#     stand-in on the host's loopback;
#   - it carries THIRD-PARTY-NOTICES and LICENSE, and it and the index the
#     OCI annotations (licences, revision, version, created);
#   - a test image FROM scratch holding the stand-in and the probe, with the
#     README's HEALTHCHECK (Docker format: OCI images have no HEALTHCHECK),
#     is reported healthy by `podman healthcheck run`, and unhealthy when its
#     probe points at a closed port.
# The stand-in is linked dynamically (Debian ships cpp-httplib only as a
# shared library), so the test image carries it with the libraries ldd
# names. Needs no network. Runs as root.
#
# On an ordinary host podman needs none of this, but on these machines:
# cgroups are in hybrid mode, which crun refuses, so a private mount
# namespace unmounts the cgroup2 hierarchy mounted beside the v1 ones;
# containers run with --cgroups=disabled; and explicit ulimits below the
# hard limits replace podman's defaults, which exceed them.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z ${VARNOCK_CHECK_IMAGE_NS:-} ]]; then
  VARNOCK_CHECK_IMAGE_NS=1 exec unshare --mount --propagation private "$0" "$@"
fi
if grep -q '^cgroup2 /sys/fs/cgroup/unified ' /proc/self/mounts; then
  umount /sys/fs/cgroup/unified
fi
dist=$(realpath "${DIST_DIR:-dist}")
standin=$(realpath "${BUILD_DIR:-build}/standin/varnock-standin")
source scripts/manifest.sh
archive=$(manifest_files "$dist" image)
probe=$(manifest_files "$dist" program amd64)
[[ -n $archive ]] || { echo "check-image: no image in $dist/MANIFEST: run scripts/image.sh first" >&2; exit 1; }
[[ -n $probe ]] || { echo "check-image: no amd64 program in $dist/MANIFEST to run" >&2; exit 1; }
archive=$dist/$archive
probe=$dist/$probe

source scripts/standin.sh
work=$(mktemp -d)
cleanup() {
  stop_standin
  "${podman[@]}" rm -f -a >/dev/null 2>&1 || true
  rm -rf "$work"
}
podman=(podman --root "$work/storage" --runroot "$work/run" --storage-driver vfs
        --cgroup-manager cgroupfs --events-backend file)
trap cleanup EXIT
limits=(--cgroups=disabled --ulimit nofile=4096:4096 --ulimit nproc=4096:4096)

failures=0
fail() { echo "check-image: FAIL $*"; failures=$((failures + 1)); }
ok() { echo "check-image: ok   $*"; }

# --- the released image ------------------------------------------------------

start_standin "$standin" "$work/standin.log"
image=$("${podman[@]}" pull -q "oci-archive:$archive")
user=$("${podman[@]}" image inspect --format '{{.Config.User}}' "$image")
[[ $user == 65532:65532 ]] && ok "the image runs as $user" || fail "the image's user is '$user'"
ctr=$("${podman[@]}" create "$image")
# To a file: Debian 12's podman writes nothing when its standard output is
# a pipe.
"${podman[@]}" export -o "$work/export.tar" "$ctr"
tar -tf "$work/export.tar" >"$work/files"
"${podman[@]}" rm "$ctr" >/dev/null
for f in usr/share/doc/varnock-client/THIRD-PARTY-NOTICES usr/share/doc/varnock-client/LICENSE; do
  grep -qxF "$f" "$work/files" && ok "the image holds /$f" || fail "the image lacks /$f"
done
# The image's own annotations (podman), and the index's (in the archive).
# The archive's layout, for the index's annotations and platforms.
mkdir "$work/layout"
tar -xf "$archive" -C "$work/layout"
index_blob=$(jq -r '.manifests[0].digest | sub(":"; "/")' "$work/layout/index.json")
for key in licenses revision version created; do
  name=org.opencontainers.image.$key
  in_image=$("${podman[@]}" image inspect --format "{{index .Annotations \"$name\"}}" "$image")
  in_index=$(jq -r --arg n "$name" '.annotations[$n] // ""' "$work/layout/blobs/$index_blob")
  if [[ -n $in_image && $in_image == "$in_index" ]]; then
    ok "$name: $in_image"
  else
    fail "$name: image '$in_image', index '$in_index'"
  fi
done
# The revision is the commit the bills name (with -dirty for a modified tree).
named=$(jq -r '.metadata.component.properties[] | select(.name == "varnock:commit").value' \
  "$dist/$(manifest_files "$dist" bill amd64)")
revision=$(jq -r '.annotations["org.opencontainers.image.revision"] // ""' "$work/layout/blobs/$index_blob")
[[ $revision == "$named" ]] && ok "the revision is the bills' commit" ||
  fail "the revision is '$revision', the bills name '$named'"
if out=$("${podman[@]}" run --rm --network host "${limits[@]}" "$image" \
  -endpoint "http://127.0.0.1:$standin_port") &&
  jq -e '.ok == true and .component == "varnock-standin"' <<<"$out" >/dev/null; then
  ok "the image's probe against the stand-in"
else
  fail "the image's probe: $out"
fi
status=0
"${podman[@]}" run --rm --network host "${limits[@]}" "$image" \
  -endpoint http://127.0.0.1:9 2>"$work/err" || status=$?
[[ $status == 1 ]] && ok "the image's probe against a closed port: status 1" ||
  fail "the image's probe against a closed port: status $status"

# One platform in the index for each architecture released.
source scripts/architectures.sh
want=$(for a in $(manifest_archs "$dist"); do arch_platform "$a" || echo "(none)"; done | sort | xargs)
got=$(jq -r '.manifests[].platform | .os + "/" + .architecture + (if .variant then "/" + .variant else "" end)' \
  "$work/layout/blobs/$index_blob" | sort | xargs)
[[ $got == "$want" ]] && ok "the index holds $got" ||
  fail "the index holds '$got', not '$want'"
empty=$(jq -r '.manifests[].digest | sub(":"; "/")' "$work/layout/blobs/$index_blob" |
  while read -r blob; do
    jq -r '.annotations // {} | to_entries[] | select(.value == "") | .key' "$work/layout/blobs/$blob"
  done | sort -u | xargs)
[[ -z $empty ]] && ok "no manifest has an empty annotation" ||
  fail "empty annotations in the manifests: $empty"

# --- a HEALTHCHECK with the stand-in inside ----------------------------------

context=$work/health
mkdir -p "$context/root"
cp "$probe" "$context/root/varnock-client"
cp "$standin" "$context/root/varnock-standin"
for lib in $(ldd "$standin" | grep -o '/[^ ]*'); do
  mkdir -p "$context/root$(dirname "$lib")"
  cp -L "$lib" "$context/root$lib"
done
cat >"$context/Containerfile" <<'EOF'
FROM scratch
COPY root/ /
HEALTHCHECK --interval=30s --timeout=6s --start-period=10s --retries=3 \
  CMD ["/varnock-client", "-endpoint", "http://127.0.0.1:8053"]
CMD ["/varnock-standin", "--listen", "127.0.0.1:8053"]
EOF
"${podman[@]}" build -q --format docker -t localhost/varnock-health "$context" >/dev/null

health() {  # NAME EXPECTED(healthy|unhealthy) RUN-OPTIONS...
  local name=$1 want=$2 ctr got status=0
  shift 2
  # The container's own network namespace: its loopback only.
  # podman reports, harmlessly, that it has no systemd to time the checks.
  ctr=$("${podman[@]}" run -d --network none "${limits[@]}" "$@" localhost/varnock-health 2>>"$work/podman.log")
  for _ in $(seq 50); do
    "${podman[@]}" exec "$ctr" /varnock-client -endpoint http://127.0.0.1:8053 \
      >/dev/null 2>&1 && break
    sleep 0.1
  done
  got=$("${podman[@]}" healthcheck run "$ctr" 2>&1) || status=$?
  if [[ $want == healthy && $status == 0 ]] ||
    [[ $want == unhealthy && $status == 1 && $got == *unhealthy* ]]; then
    ok "$name: $want"
  else
    fail "$name: status $status ($got), expected $want"
  fi
  "${podman[@]}" rm -f "$ctr" >/dev/null 2>>"$work/podman.log"
}
health "the README's HEALTHCHECK" healthy
health "a probe pointing at a closed port" unhealthy \
  --health-cmd '["/varnock-client", "-endpoint", "http://127.0.0.1:9"]'

((failures == 0)) || { echo "check-image: $failures failed"; exit 1; }
echo "check-image: all passed"
