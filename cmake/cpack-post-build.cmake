# SPDX-License-Identifier: BSD-2-Clause
# Run by cpack after it has made its packages, to mend two of them so that
# two checkouts of one commit give the same bytes.

# The source tarball: CPack stores the files in the order the file system
# lists them, with the builder's owner and modes. Pack the same directory
# again in name order, owned by root, with modes that do not depend on the
# umask and times from SOURCE_DATE_EPOCH.
function(repack_source tarball)
  find_program(tar_program NAMES gtar tar REQUIRED)
  find_program(gzip_program gzip REQUIRED)
  cmake_path(GET CPACK_TEMPORARY_DIRECTORY PARENT_PATH top)
  cmake_path(GET CPACK_TEMPORARY_DIRECTORY FILENAME directory)
  execute_process(
    COMMAND ${tar_program} --sort=name --format=gnu --owner=0 --group=0
            --numeric-owner --mode=u+rw,go=rX,a-st
            --mtime=@$ENV{SOURCE_DATE_EPOCH} -C ${top} -cf - ${directory}
    COMMAND ${gzip_program} -9n
    OUTPUT_FILE ${tarball}
    RESULTS_VARIABLE statuses
    ERROR_VARIABLE errors)
  if(NOT statuses STREQUAL "0;0")
    message(FATAL_ERROR "packing ${tarball} again failed: ${errors}")
  endif()
endfunction()

# The -dbgsym package: CPack writes its md5sums with the absolute paths of
# its staging directory, which dpkg cannot check and which differ from one
# build directory to the next, and gives it no documents. Rebuild it with
# relative paths and the documents directory Debian's own -dbgsym packages
# have; dpkg-deb sorts the files and takes its times from SOURCE_DATE_EPOCH.
function(mend_dbgsym package)
  find_program(dpkg_deb dpkg-deb REQUIRED)
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/dbgsym-mended)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${dpkg_deb} --raw-extract ${package} ${tree}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/md5sums sums)
  string(REGEX REPLACE "  /[^\n]*-dbgsym/" "  " sums "${sums}")
  file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
  # Its documents are those of the package it belongs to, as in Debian.
  file(MAKE_DIRECTORY ${tree}/usr/share/doc)
  file(CREATE_LINK vell-tools ${tree}/usr/share/doc/vell-tools-dbgsym SYMBOLIC)
  execute_process(COMMAND ${dpkg_deb} --root-owner-group -Zgzip -z9
                          --build ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.tar\\.gz$")
    repack_source(${package})
  elseif(package MATCHES "-dbgsym_[^/]*\\.d?deb$")
    mend_dbgsym(${package})
  endif()
endforeach()
