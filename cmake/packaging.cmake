# SPDX-License-Identifier: BSD-2-Clause
# The release: a Debian package of the programs, their manual pages and
# documents (with a -dbgsym package for the debugging information), and
# the source tarball vell-tools-<version>.tar.gz.
#   cmake --workflow --preset package
# The package installs under /usr whatever CMAKE_INSTALL_PREFIX says, as
# Debian expects; `cmake --install` keeps honouring the prefix.

set(SUITE_PACKAGE_MAINTAINER "vell tools authors <vell-tools@authors.invalid>"
    CACHE STRING "Maintainer named in the Debian package")

# Documents every installation carries; copyright is the machine-readable
# form of LICENSE, and the changelog is in the Debian format dpkg reads.
set(SUITE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vell-tools)
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/changelog ${changelog}
  COMMAND ${SUITE_GZIP} -9nf ${changelog}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog}.gz)
install(FILES README.md packaging/copyright ${changelog}.gz
        DESTINATION ${SUITE_DOC_DIR})

set(CPACK_PACKAGE_NAME vell-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vell tools authors")
set(CPACK_PACKAGE_CONTACT ${SUITE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "support tools for the pager vell, Type 1 fonts and Japanese catalogues")
set(CPACK_PACKAGE_DESCRIPTION
    "Five small command-line programs. vellbind compiles a key-binding source
into the key file of the pager vell; vellquote writes file names on one
line, quoting those that contain blanks; glyphex converts a PostScript
Type 1 font from PFB to PFA; pofix and pomend turn a Shift_JIS PO message
catalogue that still declares EUC-JP into its CP932 form.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# The same tree whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SUITE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE vell-tools)
# The programs need only the C library; dpkg-shlibdeps names its version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack strips the programs itself and puts what it took into vell-tools-dbgsym,
# found by build ID. It needs a build with -g, as the package preset has.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME vell-tools-${PROJECT_VERSION})
# Anchored at the source directory, so that a checkout that itself lies in a
# directory named build* is still packed.
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" top "${CMAKE_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES
    "^${top}/\\.git(/|$)" "^${top}/build[^/]*(/|$)" "^${top}/bench/out(/|$)"
    "\\.profraw$" "~$" "\\.swp$")
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack-post-build.cmake)
# Values reach CPack exactly as written here (regular expressions above).
set(CPACK_VERBATIM_VARIABLES ON)

# CPack takes archive times from SOURCE_DATE_EPOCH; a build without it in
# the environment gets the one chosen at configuration.
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack-project.cmake.in
               ${CMAKE_BINARY_DIR}/cpack-project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack-project.cmake)

include(CPack)
