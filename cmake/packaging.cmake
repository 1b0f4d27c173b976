# SPDX-License-Identifier: BSD-2-Clause
# Debian package of the five programs and their manual pages:
#   cmake --build <build> && (cd <build> && cpack -G DEB)
# The package installs under /usr whatever CMAKE_INSTALL_PREFIX says, as
# Debian expects; `cmake --install` keeps honouring the prefix.

set(SUITE_PACKAGE_CONTACT "vell tools maintainers <vell-tools@example.org>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME vell-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vell tools")
set(CPACK_PACKAGE_CONTACT ${SUITE_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "support tools for the pager vell, Type 1 fonts and Japanese catalogues")
set(CPACK_PACKAGE_DESCRIPTION
    "Five small command-line programs. vellbind compiles a key-binding source
into the key file of the pager vell; vellquote writes file names on one
line, quoting those that contain blanks; glyphex converts a PostScript
Type 1 font from PFB to PFA; pofix and pomend turn a Shift_JIS PO message
catalogue that still declares EUC-JP into its CP932 form.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Packaged programs carry no debugging information.
set(CPACK_STRIP_FILES ON)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SUITE_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds the C library version the programs were linked
# against (the C++ runtime is linked in statically).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "/bench/out/")
# Values reach CPack exactly as written here (regular expressions above).
set(CPACK_VERBATIM_VARIABLES ON)

include(CPack)
