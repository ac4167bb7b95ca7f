#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Fails unless every file declares its licence and copyright (reuse lint),
# in a header or in REUSE.toml. Works without git: reuse lints a copy of the
# tree without what .gitignore names (the builds), which reuse would
# otherwise read without git. Debian 12's reuse (1.1) predates REUSE.toml:
# the copy then holds the same declarations as .reuse/dep5.
set -euo pipefail
cd "$(dirname "$0")/.."

# .gitignore's lines as find's -prune tests: "/dir/" at the top, "dir/"
# anywhere; any other form is not read here and stops the check.
prune=()
while IFS= read -r line; do
  [[ -z $line || $line == \#* ]] && continue
  case $line in
    /*/) prune+=(-path "./${line:1:-1}") ;;
    */) prune+=(-name "${line%/}") ;;
    *) echo "check-licences: cannot read .gitignore's '$line'" >&2; exit 1 ;;
  esac
  prune+=(-o)
done <.gitignore

copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
find . \( "${prune[@]}" -path ./.git \) -prune -o \( -type f -o -type l \) -print0 |
  tar --null -T - -cf - | tar -xf - -C "$copy"

# "reuse 1.1.2" from Debian 12's, "reuse, version 5.0.2" from Debian 13's.
major=$(reuse --version | grep -om1 '[0-9][0-9]*\.[0-9]' | cut -d. -f1)
if ((major < 4)); then
  mkdir -p "$copy/.reuse"
  python3 - "$copy/REUSE.toml" >"$copy/.reuse/dep5" <<'PY'
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    config = tomllib.load(f)
def listed(value):
    return [value] if isinstance(value, str) else value
print("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
print(f"Upstream-Name: {config['SPDX-PackageName']}")
for note in config["annotations"]:
    # dep5's * crosses directories, as REUSE.toml's ** does.
    paths = [p.replace("**", "*") for p in listed(note["path"])]
    print()
    print("Files: " + "\n ".join(paths))
    print("Copyright: " + "\n ".join(listed(note["SPDX-FileCopyrightText"])))
    print(f"License: {note['SPDX-License-Identifier']}")
PY
fi
(cd "$copy" && reuse lint)
