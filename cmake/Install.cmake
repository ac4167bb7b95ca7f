# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# What `cmake --install` puts in place, in two components: "runtime" (the
# program, its man page and shell completions) and "dev" (the static library,
# its public headers, the CMake package and the pkg-config file). The Debian
# packages of cmake/Package.cmake are cut along the same line.
include(CMakePackageConfigHelpers)

set(VARNOCK_DOC_DIR ${PROJECT_SOURCE_DIR}/doc)
set(VARNOCK_GEN_DIR ${PROJECT_BINARY_DIR}/install)

# --- runtime -----------------------------------------------------------------

install(TARGETS varnock-client
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# Stripped as it is installed, so that a plain `cmake --install` (and the
# package) gives the small file that ships; the build tree keeps its symbols.
install(CODE "
  set(_program \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/varnock-client\")
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all
                          --remove-section=.comment --remove-section=.note
                          \"\${_program}\"
                  RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR \"could not strip \${_program}\")
  endif()"
  COMPONENT runtime)

# The man page carries the project's version; man reads it compressed, and
# Debian wants it so. gzip -n keeps the file the same from build to build.
configure_file(${VARNOCK_DOC_DIR}/varnock-client.1.in
               ${VARNOCK_GEN_DIR}/varnock-client.1 @ONLY)
add_custom_command(
  OUTPUT ${VARNOCK_GEN_DIR}/varnock-client.1.gz
  COMMAND gzip -9 -n -c varnock-client.1 > varnock-client.1.gz
  DEPENDS ${VARNOCK_GEN_DIR}/varnock-client.1
  WORKING_DIRECTORY ${VARNOCK_GEN_DIR}
  VERBATIM)
add_custom_target(varnock_man ALL DEPENDS ${VARNOCK_GEN_DIR}/varnock-client.1.gz)
install(FILES ${VARNOCK_GEN_DIR}/varnock-client.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

install(FILES ${VARNOCK_DOC_DIR}/completion/varnock-client.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME varnock-client COMPONENT runtime)
# zsh looks in site-functions under /usr/local, but Debian's zsh looks in
# vendor-completions under /usr; the prefix is known only at install time.
install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"^(.*/)?usr/?\$\")
    set(_zsh_dir vendor-completions)
  else()
    set(_zsh_dir site-functions)
  endif()
  file(INSTALL \"${VARNOCK_DOC_DIR}/completion/_varnock-client\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${_zsh_dir}\"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)"
  COMPONENT runtime)

# --- dev ---------------------------------------------------------------------

# GNUInstallDirs gives the multiarch directory (lib/x86_64-linux-gnu) only for
# the prefix /usr, but Debian's pkg-config and CMake search it under any
# prefix, and its cross tools search nothing else; so the library goes there.
set(_libdir ${CMAKE_INSTALL_LIBDIR})
if(_libdir STREQUAL "lib" AND CMAKE_LIBRARY_ARCHITECTURE)
  set(_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(VARNOCK_INSTALL_LIBDIR ${_libdir} CACHE STRING
    "Where the library, its CMake package and its .pc file are installed")
set(VARNOCK_CMAKE_DIR ${VARNOCK_INSTALL_LIBDIR}/cmake/VarnockClient)

# Users name it varnock::client, as the build tree's alias does. The public
# headers need C++20, so that travels with the target.
set_target_properties(varnock_client PROPERTIES EXPORT_NAME client)
target_compile_features(varnock_client INTERFACE cxx_std_20)

install(TARGETS varnock_client EXPORT VarnockClientTargets
  ARCHIVE DESTINATION ${VARNOCK_INSTALL_LIBDIR} COMPONENT dev)
# As Debian's own packages do with archives: no debug sections, no notes.
install(CODE "
  set(_archive \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VARNOCK_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:varnock_client>\")
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
                          --remove-section=.comment --remove-section=.note
                          --enable-deterministic-archives \"\${_archive}\"
                  RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR \"could not strip \${_archive}\")
  endif()"
  COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/client/include/varnock
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
  FILES_MATCHING PATTERN "*.h")

install(EXPORT VarnockClientTargets
  NAMESPACE varnock::
  FILE VarnockClientTargets.cmake
  DESTINATION ${VARNOCK_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VarnockClientConfig.cmake.in
  ${VARNOCK_GEN_DIR}/VarnockClientConfig.cmake
  INSTALL_DESTINATION ${VARNOCK_CMAKE_DIR})
# 0.x: a new minor version may break the interface.
write_basic_package_version_file(${VARNOCK_GEN_DIR}/VarnockClientConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${VARNOCK_GEN_DIR}/VarnockClientConfig.cmake
              ${VARNOCK_GEN_DIR}/VarnockClientConfigVersion.cmake
  DESTINATION ${VARNOCK_CMAKE_DIR} COMPONENT dev)

# The .pc file finds the prefix from its own place, so the installed tree can
# be moved as a whole, like the CMake package.
set(_pc_dir ${VARNOCK_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH VARNOCK_PC_TO_PREFIX /prefix/${_pc_dir} /prefix)
string(REGEX REPLACE "/$" "" VARNOCK_PC_TO_PREFIX "${VARNOCK_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/varnock-client.pc.in
               ${VARNOCK_GEN_DIR}/varnock-client.pc @ONLY)
install(FILES ${VARNOCK_GEN_DIR}/varnock-client.pc
  DESTINATION ${_pc_dir} COMPONENT dev)
