#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Fails when a C++ file does not follow .clang-format, by the clang-format
# that Debian 12 and 13 both have (clang-format-19): versions format
# differently.
# Works without git: the files are found in the source folders.
set -euo pipefail
cd "$(dirname "$0")/.."
find client cmd standin tests fuzz examples bench -type f \
  \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format-19 --dry-run -Werror
echo "format: every C++ file follows .clang-format"
