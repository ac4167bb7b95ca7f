#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Installs and builds only what it needs (the program and the stand-in, no
# tests), starts the stand-in control service on loopback, runs a health
# check and a domain check against it, and stops it again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh demo

port=${VARNOCK_DEMO_PORT:-8053}
key=demo-key
VARNOCK_STANDIN_KEY=$key build/standin/varnock-standin --listen "127.0.0.1:$port" &
standin=$!
trap 'kill "$standin" 2>/dev/null; wait "$standin" 2>/dev/null || true' EXIT

endpoint="http://127.0.0.1:$port"
for _ in $(seq 50); do
  build/cmd/varnock-client/varnock-client -endpoint "$endpoint" >/dev/null 2>&1 && break
  sleep 0.1
done

set -x
build/cmd/varnock-client/varnock-client -endpoint "$endpoint"
VARNOCK_SERVICE_KEY=$key build/cmd/varnock-client/varnock-client \
  -endpoint "$endpoint" -domain ads.example.net -alias j7.demo
