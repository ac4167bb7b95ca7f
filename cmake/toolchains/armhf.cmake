# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Cross build for Debian's armhf (ARMv7 with VFPv3-D16 hard float).
set(VARNOCK_DEB_ARCH armhf)
set(VARNOCK_GNU_TYPE arm-linux-gnueabihf)
set(VARNOCK_MULTIARCH arm-linux-gnueabihf)
set(VARNOCK_QEMU arm)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
