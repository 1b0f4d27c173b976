# SPDX-License-Identifier: BSD-2-Clause
# cmake -D BUILD_DIR=<coverage build> -P coverage-counts.cmake: beside every
# object's notes (.gcno) an empty counts file (.gcda) that anyone may write.
file(GLOB_RECURSE notes ${BUILD_DIR}/*.gcno)
set(counts "")
foreach(note IN LISTS notes)
  string(REGEX REPLACE "\\.gcno$" ".gcda" file ${note})
  file(WRITE ${file} "")
  list(APPEND counts ${file})
endforeach()
if(counts)
  file(CHMOD ${counts} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
       GROUP_WRITE WORLD_READ WORLD_WRITE)
endif()
list(LENGTH counts n)
message(STATUS "${n} counts files emptied")
