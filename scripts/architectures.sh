# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
#
# Sourced: the columns of scripts/architectures.
#   arch_shipped          the architectures a release ships, in table order
#   arch_qemu ARCH        the qemu-user program that runs ARCH's executables
#   arch_platform ARCH    ARCH's OCI platform
#   arch_gnu_type ARCH    ARCH's GNU type, as dpkg-architecture gives it
# An architecture not in the table fails with a line naming it.

# arch_column ARCH N: column N of ARCH's line.
arch_column() {
  local table
  table=$(dirname "${BASH_SOURCE[0]}")/architectures
  awk -v arch="$1" -v n="$2" '!/^#/ && $1 == arch { print $n; found = 1 }
    END { exit !found }' "$table" ||
    { echo "no architecture '$1' in $table" >&2; return 1; }
}
arch_qemu() { arch_column "$1" 2; }
arch_platform() { arch_column "$1" 3; }
arch_shipped() {
  awk '!/^#/ && $4 == "yes" { print $1 }' "$(dirname "${BASH_SOURCE[0]}")/architectures"
}
arch_gnu_type() {
  arch_column "$1" 1 >/dev/null || return
  # Quiet: it warns that the type is not that of this machine's compiler.
  dpkg-architecture -a"$1" -qDEB_HOST_GNU_TYPE 2>/dev/null ||
    { echo "dpkg-architecture does not know $1" >&2; return 1; }
}
