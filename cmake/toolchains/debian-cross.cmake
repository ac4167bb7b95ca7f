# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Shared part of the cross toolchains: Debian's cross compilers
# (g++-14-<gnu-type>, in the build root of scripts/build-root.sh) with the target's multiarch packages (<pkg>:<arch>) as
# the only libraries and headers found. Each <arch>.cmake sets
# VARNOCK_DEB_ARCH, VARNOCK_GNU_TYPE, VARNOCK_MULTIARCH and
# CMAKE_SYSTEM_PROCESSOR, then includes this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VARNOCK_GNU_TYPE}-gcc-14)
set(CMAKE_CXX_COMPILER ${VARNOCK_GNU_TYPE}-g++-14)
set(CMAKE_LIBRARY_ARCHITECTURE ${VARNOCK_MULTIARCH})
set(PKG_CONFIG_EXECUTABLE ${VARNOCK_GNU_TYPE}-pkg-config)
# Static executables run under qemu-user without binfmt.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${VARNOCK_QEMU})

# Programs from the build machine; libraries, headers and CMake packages only
# from the target's multiarch directories (found through
# CMAKE_LIBRARY_ARCHITECTURE under /usr).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The cross compiler links its own copies of glibc (libc6-dev-<arch>-cross,
# the release without point fixes), libstdc++ and libgcc (<gnu-type>-cross
# packages, older than the multiarch ones). Searched first, the multiarch
# libc6-dev, libstdc++-14-dev and libgcc-14-dev :<arch> packages supply
# crt*.o, libc.a, libstdc++.a and libgcc*.a instead.
set(_varnock_link_first
    "-B/usr/lib/${VARNOCK_MULTIARCH}/ -B/usr/lib/gcc/${VARNOCK_GNU_TYPE}/14/")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_varnock_link_first}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_varnock_link_first}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_varnock_link_first}")

# Compiled with the ABI flags the target's libraries were built with
# (64-bit time_t on armhf), as scripts/build-curl.sh compiles libcurl.
execute_process(
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/../../scripts/abi-flags.sh ${VARNOCK_DEB_ARCH}
  OUTPUT_VARIABLE VARNOCK_ABI_FLAGS OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set(CMAKE_C_FLAGS_INIT "${VARNOCK_ABI_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${VARNOCK_ABI_FLAGS}")
