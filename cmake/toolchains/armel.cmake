# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
#
# Cross build for Debian's armel (ARMv5TE, soft float).
set(VARNOCK_DEB_ARCH armel)
set(VARNOCK_GNU_TYPE arm-linux-gnueabi)
set(VARNOCK_MULTIARCH arm-linux-gnueabi)
set(VARNOCK_QEMU arm)
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
