#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
#
# abi-flags.sh ARCH: the preprocessor flags that fix the ABI of Debian's
# libraries for ARCH, as dpkg-buildflags gives them to every Debian package
# (armhf: -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64; amd64, arm64, i386,
# riscv64: none). Code linked with those libraries must be compiled with the
# same, or a time_t or off_t passed between them has two sizes.
set -euo pipefail
DEB_HOST_ARCH=${1:?usage: abi-flags.sh ARCH} dpkg-buildflags --get CPPFLAGS |
  grep -oE -- '-D_(TIME_BITS|FILE_OFFSET_BITS)=[0-9]+' | xargs || true
