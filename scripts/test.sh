#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The tests start
# their own loopback servers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 120
