# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
#
# Cross build for Debian's riscv64 (RV64GC).
set(VARNOCK_DEB_ARCH riscv64)
set(VARNOCK_GNU_TYPE riscv64-linux-gnu)
set(VARNOCK_MULTIARCH riscv64-linux-gnu)
set(VARNOCK_QEMU riscv64)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
