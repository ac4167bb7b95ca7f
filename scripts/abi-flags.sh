#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
#
# abi-flags.sh ARCH: the preprocessor flags that the program's own code and
# its libcurl are compiled with for ARCH, as dpkg-buildflags gives them to a
# Debian package that asks for 64-bit file offsets (abi=+lfs):
#   - those that fix the ABI of Debian's libraries (armhf: -D_TIME_BITS=64
#     -D_FILE_OFFSET_BITS=64, which Debian 13 built them with); code linked
#     with them must be compiled with the same, or a time_t or off_t passed
#     between them has two sizes;
#   - 64-bit file offsets on every architecture (i386: -D_FILE_OFFSET_BITS=64;
#     the 64-bit ones have them anyway): without them fstat fails with
#     EOVERFLOW on a file of 2 GiB or more or with a 64-bit inode number
#     (overlayfs, XFS, NFS, btrfs), and such a file reads as no regular file.
#     i386's libraries, built without them, are not affected: of the calls
#     the program and its libcurl make into them, none passes an off_t
#     (OpenSSL's SSL_sendfile and zlib's gz* file functions are not used).
# Asked of dpkg-buildflags in the Debian 13 root (dpkg 1.22 knows abi=+lfs).
set -euo pipefail
DEB_HOST_ARCH=${1:?usage: abi-flags.sh ARCH} DEB_BUILD_MAINT_OPTIONS=abi=+lfs \
  dpkg-buildflags --get CPPFLAGS |
  grep -oE -- '-D_(TIME_BITS|FILE_OFFSET_BITS)=[0-9]+' | xargs || true
