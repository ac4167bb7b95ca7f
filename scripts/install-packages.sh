#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# install-packages.sh WHO PACKAGE...: installs those of the Debian packages
# that are missing, saying which under the name WHO; nothing when none is.
# A PACKAGE may be alternatives, "new-name|old-name", for a package that
# Debian 12 and 13 name differently: any one installed is enough, else the
# first the release offers is installed.
set -euo pipefail
who=$1
shift
# Each reads the whole answer before matching: grep -q would leave at the
# first match, and the writer, killed by SIGPIPE, fail the pipeline.
installed() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) || return 1
  [[ $status == "install ok installed" ]]
}
offered() {
  local policy
  policy=$(apt-cache policy "$1" 2>/dev/null) || return 1
  grep -q '^  Candidate: [^(]' <<<"$policy"
}
missing=()
for spec in "$@"; do
  IFS='|' read -ra names <<<"$spec"
  found=false
  for name in "${names[@]}"; do
    if installed "$name"; then found=true; break; fi
  done
  $found || missing+=("$spec")
done
((${#missing[@]})) || exit 0

export DEBIAN_FRONTEND=noninteractive
# Another install (a second checkout's set-up) may hold dpkg's lock: wait.
apt-get update -qq -o DPkg::Lock::Timeout=900
chosen=()
for spec in "${missing[@]}"; do
  IFS='|' read -ra names <<<"$spec"
  # None offered: the last name, for apt to say so.
  pick=${names[-1]}
  for name in "${names[@]}"; do
    if offered "$name"; then pick=$name; break; fi
  done
  chosen+=("$pick")
done
echo "$who: installing ${chosen[*]}"
apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=900 \
  "${chosen[@]}" >/dev/null
