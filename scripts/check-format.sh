#!/usr/bin/env bash
# Fails when a C++ file does not follow .clang-format (Debian: clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
echo "format: every C++ file follows .clang-format"
