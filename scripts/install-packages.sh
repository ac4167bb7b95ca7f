#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# install-packages.sh WHO PACKAGE...: installs those of the Debian packages
# that are missing, saying which under the name WHO; nothing when none is.
set -euo pipefail
who=$1
shift
missing=()
for p in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "$who: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Another install (a second checkout's set-up) may hold dpkg's lock: wait.
  apt-get update -qq -o DPkg::Lock::Timeout=900
  apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=900 \
    "${missing[@]}" >/dev/null
fi
