# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Debian packages, one per install component (cmake/Install.cmake):
#   varnock-client      the program, its man page and shell completions;
#   varnock-client-dev  the static library, headers, CMake package, .pc file.
# Built with `cpack --config <build>/CPackConfig.cmake`; scripts/check-package.sh
# builds and checks them.

set(VARNOCK_MAINTAINER "Varnock client maintainers <${VARNOCK_CONTACT}>")

# Files every Debian package carries in /usr/share/doc/<package>/.
set(VARNOCK_DEB_DIR ${PROJECT_BINARY_DIR}/deb)
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/changelog.in
               ${VARNOCK_DEB_DIR}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/copyright.in
               ${VARNOCK_DEB_DIR}/copyright @ONLY)
add_custom_command(
  OUTPUT ${VARNOCK_DEB_DIR}/changelog.gz
  COMMAND gzip -9 -n -c changelog > changelog.gz
  DEPENDS ${VARNOCK_DEB_DIR}/changelog
  WORKING_DIRECTORY ${VARNOCK_DEB_DIR}
  VERBATIM)
add_custom_target(varnock_deb_changelog ALL
  DEPENDS ${VARNOCK_DEB_DIR}/changelog.gz)
foreach(component runtime dev)
  if(component STREQUAL "runtime")
    set(package varnock-client)
  else()
    set(package varnock-client-${component})
  endif()
  install(FILES ${VARNOCK_DEB_DIR}/copyright
                ${VARNOCK_DEB_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()
# A static program is what this package is for (it runs in an empty root), so
# lintian's objection to it is overridden, only when it is linked that way.
install(CODE "
  set(_program \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/varnock-client\")
  execute_process(COMMAND readelf --program-headers \"\${_program}\"
                  OUTPUT_VARIABLE _headers RESULT_VARIABLE _status)
  if(_status EQUAL 0 AND NOT _headers MATCHES \"INTERP\")
    file(INSTALL \"${PROJECT_SOURCE_DIR}/cmake/deb/lintian-overrides\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/lintian/overrides\"
         RENAME varnock-client)
  endif()"
  COMPONENT runtime)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnock-client)
set(CPACK_PACKAGE_VERSION ${VARNOCK_VERSION})
set(CPACK_PACKAGE_CONTACT ${VARNOCK_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Absolute paths at install time, so that the install rules see the prefix
# the package will have (the zsh completion's place depends on it).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The target's architecture, not the build machine's (cross builds).
if(VARNOCK_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VARNOCK_DEB_ARCH})
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VARNOCK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME varnock-client)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION net)
# Computed from the program: nothing when it is static, libcurl4 and the C
# library when it is linked against the system's libcurl.
# A cross-built program is static, and dpkg-shlibdeps reads only the build
# machine's own architecture.
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"one-shot health and domain checks of the Varnock control service
varnock-client asks the Varnock control service, the local service that
applies versioned domain policies, one question per run: whether it is
healthy, or what its policy decides for a domain under a journey alias.
It prints the answer as indented JSON, or one failure line, and exits with
0, 1 or 2, which suits health probes in containers, Kubernetes exec probes,
systemd units and shell scripts. Each run makes one exchange, gives up
after five seconds and reads at most 64 KiB of the reply body once gzip
or deflate is undone, and 256 KiB of it as sent.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME varnock-client-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# Satisfiable on Debian 12 and 13: Debian 12 has no unversioned Boost.JSON
# package, and Debian 13 no 1.81.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "libcurl4-openssl-dev (>= 7.85.0), libssl-dev, libboost-json-dev (>= 1.81) | libboost-json1.81-dev, libidn2-dev, zlib1g-dev, pkgconf")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"C++ client library for the Varnock control service
The library behind varnock-client: a Client value with the two operations
Health and EvaluateDomain, each one HTTP exchange bounded by a deadline,
returning the service's reply record together with an error value.
.
This package holds the static library, its C++20 headers, a CMake package
(find_package(VarnockClient) gives varnock::client) and a pkg-config file.")

include(CPack)
