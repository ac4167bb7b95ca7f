# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# The small static libcurl that scripts/build-curl.sh builds from Debian 13's
# source package, as the target CURL::libcurl, for the architecture being
# built (VARNOCK_DEB_ARCH, given with cmake/toolchains/debian-cross.cmake,
# else this machine's). It is built once per version, architecture, compiler,
# library versions, patches and options under VARNOCK_DEPS_DIR and reused by
# every later configure, of this build directory or another.
set(VARNOCK_DEPS_DIR "${PROJECT_SOURCE_DIR}/.deps" CACHE PATH
    "Where the static libcurl is built and kept")
set(VARNOCK_CURL_VERSION "" CACHE STRING
    "Debian version of the curl source package (empty: the newest trixie's suites serve)")
option(VARNOCK_OFFLINE
  "Build the newest curl already built, without asking the Debian archive for a newer one; the bill says so" OFF)
# The static program ships from the Debian 13 root (scripts/build-root.sh,
# scripts/release.sh) only; elsewhere this libcurl is built for the
# sanitizer run alone, linked into a dynamic program.
file(STRINGS /etc/os-release _os_version REGEX "^VERSION_ID=")
if(VARNOCK_STATIC_PROGRAM AND NOT _os_version STREQUAL "VERSION_ID=\"13\"")
  message(FATAL_ERROR "The static program is built in the Debian 13 root "
    "(scripts/release.sh); here, configure without "
    "-DVARNOCK_STATIC_PROGRAM=ON, for the build linked with the system's libcurl")
endif()
set(_curl_env)
set(_curl_offline)
if(VARNOCK_OFFLINE)
  set(_curl_offline --offline)
endif()
if(VARNOCK_SANITIZE)
  set(_curl_env VARNOCK_CURL_SANITIZE=1)
endif()
if(NOT VARNOCK_DEB_ARCH)
  execute_process(COMMAND dpkg --print-architecture
                  OUTPUT_VARIABLE VARNOCK_DEB_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

set(_build_curl "${PROJECT_SOURCE_DIR}/scripts/build-curl.sh")
# A patch added, changed or removed configures (and so builds curl) afresh.
file(GLOB _curl_patches CONFIGURE_DEPENDS
     "${PROJECT_SOURCE_DIR}/scripts/curl-patches/*.patch")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${_build_curl}" ${_curl_patches})
execute_process(
  COMMAND env ${_curl_env} "${_build_curl}" ${_curl_offline} --arch "${VARNOCK_DEB_ARCH}" "${VARNOCK_DEPS_DIR}"
          ${VARNOCK_CURL_VERSION}
  OUTPUT_VARIABLE _curl_prefix
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _curl_status)
if(NOT _curl_status EQUAL 0)
  message(FATAL_ERROR "scripts/build-curl.sh failed (${_curl_status})")
endif()
string(REGEX REPLACE ".*\n" "" _curl_prefix "${_curl_prefix}")
file(STRINGS "${_curl_prefix}/version" _curl_built_version)
# Kept in the cache so that tools (bench/run.sh) can name what is linked in.
set(VARNOCK_CURL_BUILT_VERSION "${_curl_built_version}" CACHE INTERNAL
    "Debian version of the curl source package linked into the program")
# Where it is: the bill of materials reads its version and patches there.
set(VARNOCK_CURL_PREFIX "${_curl_prefix}" CACHE INTERNAL
    "The static libcurl's install directory")
message(STATUS "Static libcurl: Debian curl ${VARNOCK_CURL_BUILT_VERSION} in ${_curl_prefix}")

# What Debian 13's libcrypto.a needs after it in a static link (compressed
# certificates), for every target that names crypto.
set(VARNOCK_CRYPTO_DEPS zstd z)
find_package(Threads REQUIRED)
add_library(CURL::libcurl STATIC IMPORTED)
# Its dependencies by bare name: a -static link takes Debian's .a files, any
# other link the shared ones.
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${_curl_prefix}/lib/libcurl.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_curl_prefix}/include"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "nghttp2;ssl;crypto;cares;${VARNOCK_CRYPTO_DEPS};Threads::Threads")
