# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Sourced by the scripts that need a running stand-in service.
#
# start_standin BINARY LOG: starts the stand-in on a free loopback port in
# the background, its standard error going to LOG, and sets standin_pid and
# standin_port. Returns 1, with LOG on standard error, when it does not
# start. Variables set before the call (VARNOCK_STANDIN_KEY=…) reach it.
start_standin() {
  local binary=$1 log=$2
  "$binary" --listen 127.0.0.1:0 2>"$log" &
  standin_pid=$!
  standin_port=
  for _ in $(seq 100); do
    standin_port=$(sed -n \
      's/^varnock-standin listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
    [[ -n $standin_port ]] && return 0
    sleep 0.05
  done
  echo "the stand-in did not start:" >&2
  cat "$log" >&2
  return 1
}

# stop_standin: stops the stand-in start_standin started, if there is one.
stop_standin() {
  [[ -n ${standin_pid:-} ]] || return 0
  kill "$standin_pid" 2>/dev/null || true
  wait "$standin_pid" 2>/dev/null || true
  standin_pid=
}
