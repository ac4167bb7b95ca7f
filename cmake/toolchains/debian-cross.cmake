# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Cross build for the Debian architecture VARNOCK_DEB_ARCH, a line of
# scripts/architectures:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/debian-cross.cmake \
#         -DVARNOCK_DEB_ARCH=arm64 ...
# Debian's cross compilers (g++-14-<gnu-type>, in the build root of
# scripts/build-root.sh) with the target's multiarch packages (<pkg>:<arch>)
# as the only libraries and headers found. The GNU type and multiarch
# directory are dpkg-architecture's, the qemu program the table's.

# CMake reads this file again for every try_compile, where only these
# variables are passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARNOCK_DEB_ARCH)
if(NOT VARNOCK_DEB_ARCH)
  message(FATAL_ERROR "debian-cross.cmake needs -DVARNOCK_DEB_ARCH=<a Debian "
    "architecture of scripts/architectures>")
endif()
set(_varnock_table ${CMAKE_CURRENT_LIST_DIR}/../../scripts/architectures)
file(STRINGS ${_varnock_table} _varnock_row
     REGEX "^${VARNOCK_DEB_ARCH}[ \t]")
if(NOT _varnock_row)
  message(FATAL_ERROR "no architecture '${VARNOCK_DEB_ARCH}' in scripts/architectures")
endif()
separate_arguments(_varnock_row UNIX_COMMAND "${_varnock_row}")
list(GET _varnock_row 1 _varnock_qemu)

# Its standard error only on failure: it warns that the types are not those
# of this machine's compiler.
execute_process(
  COMMAND dpkg-architecture -a${VARNOCK_DEB_ARCH}
  OUTPUT_VARIABLE _varnock_dpkg ERROR_VARIABLE _varnock_error
  RESULT_VARIABLE _varnock_status)
if(NOT _varnock_status EQUAL 0)
  message(FATAL_ERROR "dpkg-architecture -a${VARNOCK_DEB_ARCH}: ${_varnock_error}")
endif()
foreach(_name GNU_TYPE MULTIARCH GNU_CPU)
  string(REGEX MATCH "DEB_HOST_${_name}=([^\n]*)" _ "${_varnock_dpkg}")
  set(_varnock_${_name} ${CMAKE_MATCH_1})
endforeach()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${_varnock_GNU_CPU})
set(CMAKE_C_COMPILER ${_varnock_GNU_TYPE}-gcc-14)
set(CMAKE_CXX_COMPILER ${_varnock_GNU_TYPE}-g++-14)
set(CMAKE_LIBRARY_ARCHITECTURE ${_varnock_MULTIARCH})
set(PKG_CONFIG_EXECUTABLE ${_varnock_GNU_TYPE}-pkg-config)
# Static executables run under qemu-user without binfmt.
set(CMAKE_CROSSCOMPILING_EMULATOR ${_varnock_qemu})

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
    "-B/usr/lib/${_varnock_MULTIARCH}/ -B/usr/lib/gcc/${_varnock_GNU_TYPE}/14/")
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
