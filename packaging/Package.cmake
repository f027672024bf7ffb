# What a desktop install adds to the program: the manual pages, the AppStream
# metainfo, the package's documents, and the Debian package built by CPack
# (`cpack -G DEB` in the build folder; packaging/build-deb does it with
# Debian's build flags).

# The audio types libsndfile reads, as the desktop names them: the desktop
# entry offers Obrelle for them ("Open With") and the metainfo lists them.
set(OBRELLE_MIME_TYPE_LIST
    audio/x-wav audio/wav audio/vnd.wave audio/x-aiff audio/x-aifc audio/basic audio/flac audio/x-flac
    audio/ogg audio/x-vorbis+ogg audio/x-flac+ogg audio/x-opus+ogg audio/mpeg audio/x-voc audio/x-xi)
string(JOIN ";" OBRELLE_MIME_TYPES ${OBRELLE_MIME_TYPE_LIST})
set(OBRELLE_METAINFO_MEDIATYPES "")
foreach(type ${OBRELLE_MIME_TYPE_LIST})
    string(APPEND OBRELLE_METAINFO_MEDIATYPES "    <mediatype>${type}</mediatype>\n")
endforeach()

set(OBRELLE_PACKAGE_MAINTAINER "The Obrelle developers <packages@obrelle.org>" CACHE STRING
    "Maintainer named in the Debian package")
set(OBRELLE_PROJECT_LICENSE "LicenseRef-proprietary" CACHE STRING "SPDX licence of the project, for AppStream")

set(generated ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${generated})
configure_file(${PROJECT_SOURCE_DIR}/packaging/org.obrelle.Obrelle.metainfo.xml.in
               ${generated}/org.obrelle.Obrelle.metainfo.xml @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${generated}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/obrelle.1 ${generated}/obrelle.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/obrelle-render.1 ${generated}/obrelle-render.1 @ONLY)

# Manual pages and the changelog compressed as Debian wants them: gzip -9,
# without a time stamp, so that a rebuild gives the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed)
foreach(name obrelle.1 obrelle-render.1 changelog)
    add_custom_command(OUTPUT ${generated}/${name}.gz
        COMMAND ${GZIP_PROGRAM} -9nkf ${generated}/${name}
        DEPENDS ${generated}/${name}
        COMMENT "Compressing ${name}")
    list(APPEND compressed ${generated}/${name}.gz)
endforeach()
add_custom_target(obrelle_documents ALL DEPENDS ${compressed})

install(FILES ${generated}/obrelle.1.gz ${generated}/obrelle-render.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${OBRELLE_COMPONENT})
install(FILES ${generated}/org.obrelle.Obrelle.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT ${OBRELLE_COMPONENT})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${generated}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/obrelle COMPONENT ${OBRELLE_COMPONENT})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME obrelle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${OBRELLE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "granular synthesizer that plays a sound file as a cloud of grains")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_COMPONENTS_ALL ${OBRELLE_COMPONENT})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OBRELLE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${OBRELLE_PRODUCT_HOST}/")
# The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Obrelle holds a sound file in memory and plays, in real time, a continuous
cloud of short overlapping grains cut from it. Eight controls shape the cloud
while it plays; a limiter guards the output, which can be recorded to 16- or
24-bit WAV, and settings are kept as named presets.
.
obrelle-render renders the same cloud offline, faster than real time.")
# The libraries' packages, from the programs' own links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
