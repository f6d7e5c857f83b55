# SPDX-License-Identifier: MIT
# What an installed copy carries beside the programs (compressed pages, the
# copyright and changelog in the layout Debian checks), and the .deb that
# CPack builds from it.

# Installed files are world-readable and directories searchable whatever the
# umask of whoever builds the package.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(GFFGENE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})

# gzip -9n: the most compression, no name or time stamp, so the same text
# always gives the same bytes (Debian wants both for pages and changelogs).
function(gffgene_install_gzipped file destination)
  get_filename_component(name ${file} NAME)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/gz/${name}.gz)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/gz)
  execute_process(COMMAND gzip -9nc ${file} OUTPUT_FILE ${compressed} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9nc ${file} failed")
  endif()
  install(FILES ${compressed} DESTINATION ${destination})
endfunction()

# The changelog is Debian's format; its newest entry must be this version.
set(GFFGENE_CHANGELOG ${PROJECT_SOURCE_DIR}/docs/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${GFFGENE_CHANGELOG}
                                                             ${PROJECT_SOURCE_DIR}/LICENSE)
file(STRINGS ${GFFGENE_CHANGELOG} newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "docs/changelog starts with \"${newest}\", not version ${PROJECT_VERSION}")
endif()
configure_file(${GFFGENE_CHANGELOG} ${CMAKE_CURRENT_BINARY_DIR}/changelog COPYONLY)
gffgene_install_gzipped(${CMAKE_CURRENT_BINARY_DIR}/changelog ${GFFGENE_DOC_DIR})

# The copyright file in Debian's machine-readable form, from LICENSE: its
# copyright line, then its text as the licence's paragraphs ("Expat" is that
# format's name for this MIT text; MIT alone names several).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "LICENSE holds no \"Copyright (c)\" line followed by the licence text")
endif()
set(copyright_holders ${CMAKE_MATCH_1})
string(STRIP "${CMAKE_MATCH_2}" license_text)
string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REGEX REPLACE "\n" "\n " license_text "${license_text}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${PROJECT_NAME}\n"
     "Upstream-Contact: ${GFFGENE_CONTACT}\n"
     "\n"
     "Files: *\n"
     "Copyright: ${copyright_holders}\n"
     "License: Expat\n"
     "Comment: The MIT License, as in the file LICENSE of the sources.\n"
     "\n"
     "License: Expat\n"
     " ${license_text}\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${GFFGENE_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_CONTACT ${GFFGENE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The long description: the summary, then this file's paragraphs.
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/docs/package-description.txt)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# Debian ships programs without their symbols (a -dbg package carries them).
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps finds what the program links (libc6); ISA-L is loaded at
# run time, so its package is named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libisal2 (>= ${ISAL_VERSION})")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
