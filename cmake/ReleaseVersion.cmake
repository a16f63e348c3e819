# The version numbers a release YYYYMMDD becomes where a plain number is wanted, for
# cmake/Release.cmake, cmake/Packaging.cmake and cmake/msi.cmake.

set(zor_release_date_regex "^(2[0-9][0-9][0-9])(0[1-9]|1[0-2])(0[1-9]|[12][0-9]|3[01])$")

# Windows file and product versions are four 16-bit fields: YYYYMMDD becomes YYYY.MMDD.0.0 (a
# leading zero of the month is dropped by the arithmetic, so 20260105 gives 2026.105.0.0). Sets
# MAJOR_OUT and MINOR_OUT.
function(zor_file_version release major_out minor_out)
  if(NOT release MATCHES "${zor_release_date_regex}")
    message(FATAL_ERROR "release '${release}' is not a date YYYYMMDD from 2000 on")
  endif()
  math(EXPR major "${CMAKE_MATCH_1}")
  math(EXPR minor "${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
  set(${major_out} ${major} PARENT_SCOPE)
  set(${minor_out} ${minor} PARENT_SCOPE)
endfunction()

# The MSI ProductVersion.
# The release YYYYMMDD does not fit MSI's version fields (255.255.65535, and upgrades compare only
# these three), so it becomes (YYYY - 2000).MM.DD: 20261031 is 26.10.31. Later dates give larger
# versions up to the year 2255.
function(zor_msi_version release out)
  if(NOT release MATCHES "${zor_release_date_regex}")
    message(FATAL_ERROR "release '${release}' is not a date YYYYMMDD from 2000 on")
  endif()
  math(EXPR major "${CMAKE_MATCH_1} - 2000")
  math(EXPR minor "${CMAKE_MATCH_2}")
  math(EXPR build "${CMAKE_MATCH_3}")
  if(major GREATER 255)
    message(FATAL_ERROR "release '${release}' is past 2255, beyond MSI's version range")
  endif()
  set(${out} "${major}.${minor}.${build}" PARENT_SCOPE)
endfunction()
