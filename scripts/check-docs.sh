#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Fails when a Markdown file leaves a code fence open (everything after it
# would render as code), links to a file or heading that is not there (the
# documents point to each other), or when the README's marked probe script
# is missing. Works without git: the files are found in the tree.
set -euo pipefail
cd "$(dirname "$0")/.."

failures=0
while IFS= read -r -d '' file; do
  # A fence closes with a bare run of at least as many of its characters.
  # A fence with an info string ("```sh") inside an open one is taken for a
  # missing close: the two would otherwise pair with the wrong partners and
  # the count would still come out even.
  problem=$(awk '
    {
      text = $0; sub(/^   ?/, "", text); sub(/^ /, "", text)
      if (text !~ /^(```|~~~)/) next
      run = text; sub(/[^`~].*$/, "", run)
      bare = text ~ /^(`+|~+)[ \t]*$/
      if (!fence) { fence = substr(run, 1, 1); width = length(run); line = NR; next }
      if (substr(run, 1, 1) == fence && length(run) >= width && bare) { fence = ""; next }
      if (!bare) {
        print "the code fence opened on line " line " is still open where another opens, on line " NR
        fence = ""; exit
      }
    }
    END { if (fence) print "the code fence opened on line " line " never closes" }' "$file")
  if [[ -n $problem ]]; then
    echo "docs: $file: $problem"
    failures=$((failures + 1))
  fi
  if ! scripts/check-links.py "$file"; then failures=$((failures + 1)); fi
done < <(find . -name '*.md' -not -path './.git/*' -not -path './build*' \
  -not -path './.deps/*' -not -path './dist/*' -print0)

# scripts/check-install.sh runs the script that follows this marker.
if [[ -z $(scripts/readme-snippet.sh probe-script) ]]; then
  echo "docs: README.md: no sh block after <!-- probe-script -->"
  failures=$((failures + 1))
fi

if ((failures)); then exit 1; fi
echo "docs: every code fence closes, every link leads somewhere; the marked README snippets are there"
