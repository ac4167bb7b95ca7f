# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Cross build for Debian's i386 (32-bit x86, i686).
set(VARNOCK_DEB_ARCH i386)
set(VARNOCK_GNU_TYPE i686-linux-gnu)
set(VARNOCK_MULTIARCH i386-linux-gnu)
set(VARNOCK_QEMU i386)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
