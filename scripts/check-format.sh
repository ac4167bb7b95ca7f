#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Fails when a C++ file does not follow .clang-format (Debian: clang-format).
# Works without git: the files are found in the source folders.
set -euo pipefail
cd "$(dirname "$0")/.."
find client cmd standin tests fuzz examples bench -type f \
  \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run -Werror
echo "format: every C++ file follows .clang-format"
