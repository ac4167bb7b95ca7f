# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
#
# Cross build for Debian's s390x (64-bit IBM Z).
set(VARNOCK_DEB_ARCH s390x)
set(VARNOCK_GNU_TYPE s390x-linux-gnu)
set(VARNOCK_MULTIARCH s390x-linux-gnu)
set(VARNOCK_QEMU s390x)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
