# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Cross build for Debian's arm64 (64-bit ARMv8).
set(VARNOCK_DEB_ARCH arm64)
set(VARNOCK_GNU_TYPE aarch64-linux-gnu)
set(VARNOCK_MULTIARCH aarch64-linux-gnu)
set(VARNOCK_QEMU aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
