# The MSI ProductVersion of a release, for cmake/msi.cmake and the users' README.txt.
#
# The release YYYYMMDD does not fit MSI's version fields (255.255.65535, and upgrades compare only
# these three), so it becomes (YYYY - 2000).MM.DD: 20261031 is 26.10.31. Later dates give larger
# versions up to the year 2255.
function(zor_msi_version release out)
  if(NOT release MATCHES "^(2[0-9][0-9][0-9])(0[1-9]|1[0-2])(0[1-9]|[12][0-9]|3[01])$")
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
