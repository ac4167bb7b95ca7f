#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# readme-snippet.sh NAME: prints the code block that follows the line
# "<!-- NAME -->" in README.md or in one of the documents it points to
# (doc/*.md, bench/README.md), without its fences, so that scripts run what
# the documents show wherever it stands in them.
set -euo pipefail
cd "$(dirname "$0")/.."
awk -v marker="<!-- ${1:?usage: readme-snippet.sh NAME} -->" '
  FNR == 1 { found = 0; inside = 0 }
  $0 == marker { found = 1; next }
  found && !inside && /^```/ { inside = 1; next }
  inside && /^```[ \t]*$/ { exit }
  inside { print }' README.md doc/*.md bench/README.md
