# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# The static program's bill of materials, CycloneDX JSON, and its
# THIRD-PARTY-NOTICES, both written from its link map (scripts/sbom/): every
# Debian package whose archive gave the program code, the Boost.JSON sources
# compiled into it, and the project-built curl with its patches, each with
# the licence the checked-in table (scripts/sbom/licenses) gives it. A linked
# source package the table lacks, or whose copyright file changed, stops the
# build here. The bill describes the stripped executable
# (varnock-client.stripped, stripped as the install strips it), which is
# what ships; the runtime package carries both.
if(NOT VARNOCK_STATIC_PROGRAM)
  return()
endif()

set(VARNOCK_LINK_MAP ${PROJECT_BINARY_DIR}/varnock-client.map)
set(VARNOCK_STRIPPED ${PROJECT_BINARY_DIR}/varnock-client.stripped)
set(VARNOCK_SBOM ${PROJECT_BINARY_DIR}/varnock-client.cdx.json)
set(VARNOCK_NOTICES ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES)
target_link_options(varnock-client PRIVATE "LINKER:-Map=${VARNOCK_LINK_MAP}")
# An ELF package note (.note.package, the format systemd defined), which
# scanners that read executables directly pick up.
cmake_host_system_information(RESULT _debian QUERY DISTRIB_VERSION_ID)
set(_note "{\"type\":\"deb\",\"os\":\"debian\",\"osVersion\":\"${_debian}\",\"name\":\"varnock-client\",\"version\":\"${VARNOCK_VERSION}\",\"architecture\":\"${VARNOCK_DEB_ARCH}\"}")
target_link_options(varnock-client PRIVATE -Xlinker "--package-metadata=${_note}")
set(_sbom_dir ${PROJECT_SOURCE_DIR}/scripts/sbom)
# cmd/varnock-client/boost_json.cpp compiles Boost.JSON from this file of
# Boost's -dev package.
get_target_property(_boost_includes Boost::headers INTERFACE_INCLUDE_DIRECTORIES)
list(GET _boost_includes 0 _boost_include)
# Kept in the cache for the bill's check (scripts/check-release.sh).
set(VARNOCK_COMPILED_IN ${_boost_include}/boost/json/src.hpp CACHE INTERNAL
    "Files of Debian packages compiled into the program as its own objects")
set(_compiled_in --compiled-in ${VARNOCK_COMPILED_IN})
set(_sbom_offline)
if(VARNOCK_OFFLINE)
  set(_sbom_offline --offline)
endif()
set(_sbom ${_sbom_dir}/sbom.py)
set(_writer_inputs ${_sbom})
foreach(_module bill check debian layout licenses linkmap notices private_apt
        sources)
  list(APPEND _writer_inputs ${_sbom_dir}/${_module}.py)
endforeach()
list(APPEND _writer_inputs ${_sbom_dir}/licenses)
# Every file the last link read from outside the build is a dependency of
# the link, by content (sbom.py link-inputs): an updated archive
# relinks, and so the bill below is rewritten from a map of the new link.
set(_link_inputs ${PROJECT_BINARY_DIR}/link-inputs.sha256)
add_custom_target(varnock_link_inputs
  COMMAND /usr/bin/python3 -B ${_sbom} link-inputs
          --map ${VARNOCK_LINK_MAP} --build-dir ${PROJECT_BINARY_DIR}
          --output ${_link_inputs}
  BYPRODUCTS ${_link_inputs}
  VERBATIM)
add_dependencies(varnock-client varnock_link_inputs)
set_property(TARGET varnock-client APPEND PROPERTY LINK_DEPENDS ${_link_inputs})
add_custom_command(
  OUTPUT ${VARNOCK_STRIPPED} ${VARNOCK_SBOM} ${VARNOCK_NOTICES}
  COMMAND ${CMAKE_STRIP} --strip-all --remove-section=.comment
          --remove-section=.note -o ${VARNOCK_STRIPPED}
          $<TARGET_FILE:varnock-client>
  COMMAND /usr/bin/python3 -B ${_sbom} bill
          --map ${VARNOCK_LINK_MAP} --executable ${VARNOCK_STRIPPED}
          --arch ${VARNOCK_DEB_ARCH} --version ${VARNOCK_VERSION}
          --curl-prefix ${VARNOCK_CURL_PREFIX} ${_compiled_in}
          --build-dir ${PROJECT_BINARY_DIR} --source-dir ${PROJECT_SOURCE_DIR}
          ${_sbom_offline} --output ${VARNOCK_SBOM}
  COMMAND /usr/bin/python3 -B ${_sbom} notices
          --map ${VARNOCK_LINK_MAP} --arch ${VARNOCK_DEB_ARCH}
          --version ${VARNOCK_VERSION} --curl-prefix ${VARNOCK_CURL_PREFIX}
          ${_compiled_in} --build-dir ${PROJECT_BINARY_DIR}
          --contact ${VARNOCK_CONTACT} --output ${VARNOCK_NOTICES}
  DEPENDS varnock-client ${_writer_inputs}
  VERBATIM)
add_custom_target(varnock_sbom ALL DEPENDS ${VARNOCK_SBOM})
install(FILES ${VARNOCK_SBOM} ${VARNOCK_NOTICES}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/varnock-client COMPONENT runtime)
