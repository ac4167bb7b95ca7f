# The static program's bill of materials, CycloneDX JSON, written from its
# link map by scripts/sbom/write-sbom.py: every Debian package whose archive
# was linked in, and the project-built curl with its patches. It describes
# the stripped executable (varnock-client.stripped, stripped as the install
# strips it), which is what ships; the runtime package carries it.
if(NOT VARNOCK_STATIC_PROGRAM)
  return()
endif()

set(VARNOCK_LINK_MAP ${PROJECT_BINARY_DIR}/varnock-client.map)
set(VARNOCK_STRIPPED ${PROJECT_BINARY_DIR}/varnock-client.stripped)
set(VARNOCK_SBOM ${PROJECT_BINARY_DIR}/varnock-client.cdx.json)
target_link_options(varnock-client PRIVATE "LINKER:-Map=${VARNOCK_LINK_MAP}")
# An ELF package note (.note.package, the format systemd defined), which
# scanners that read executables directly pick up.
set(_note "{\"type\":\"deb\",\"os\":\"debian\",\"osVersion\":\"13\",\"name\":\"varnock-client\",\"version\":\"${PROJECT_VERSION}\",\"architecture\":\"${VARNOCK_DEB_ARCH}\"}")
target_link_options(varnock-client PRIVATE -Xlinker "--package-metadata=${_note}")
set(_writer ${PROJECT_SOURCE_DIR}/scripts/sbom/write-sbom.py)
add_custom_command(
  OUTPUT ${VARNOCK_STRIPPED} ${VARNOCK_SBOM}
  COMMAND ${CMAKE_STRIP} --strip-all --remove-section=.comment
          --remove-section=.note -o ${VARNOCK_STRIPPED}
          $<TARGET_FILE:varnock-client>
  COMMAND /usr/bin/python3 ${_writer}
          --map ${VARNOCK_LINK_MAP} --executable ${VARNOCK_STRIPPED}
          --arch ${VARNOCK_DEB_ARCH} --version ${PROJECT_VERSION}
          --curl-prefix ${VARNOCK_CURL_PREFIX}
          --build-dir ${PROJECT_BINARY_DIR} --source-dir ${PROJECT_SOURCE_DIR}
          --output ${VARNOCK_SBOM}
  DEPENDS varnock-client ${_writer}
  VERBATIM)
add_custom_target(varnock_sbom ALL DEPENDS ${VARNOCK_SBOM})
install(FILES ${VARNOCK_SBOM}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/varnock-client COMPONENT runtime)
