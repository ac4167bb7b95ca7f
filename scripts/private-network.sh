# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Sourced by the scripts that run tests.
#
# in_private_network COMMAND...: runs COMMAND in a network namespace of its
# own in which only the loopback interface is up, so that nothing it starts
# can reach beyond the machine, and a port that nothing in it listens on is
# closed by construction. Needs root (unshare --net, as CI runs) and ip
# (iproute2). Fails, loudly, rather than run COMMAND on the machine's
# network.
in_private_network() {
  if ! unshare --net true 2>/dev/null; then
    echo "cannot make a network namespace (unshare --net needs root):" \
      "the tests run with loopback as their only network, or not at all" >&2
    return 1
  fi
  unshare --net -- sh -c '
    ip link set lo up || exit 1
    if ip -o link show | grep -v ": lo:" >&2; then
      echo "a network beside loopback in the tests namespace" >&2
      exit 1
    fi
    exec "$@"' in_private_network "$@"
}
