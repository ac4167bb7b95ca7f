# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Cross build for Debian's ppc64el (little-endian POWER8 and later).
set(VARNOCK_DEB_ARCH ppc64el)
set(VARNOCK_GNU_TYPE powerpc64le-linux-gnu)
set(VARNOCK_MULTIARCH powerpc64le-linux-gnu)
set(VARNOCK_QEMU ppc64le)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
