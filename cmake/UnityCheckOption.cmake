# TANDRO_UNITY_CHECK: whether the unity-clash check (cmake/UnityClashes.cmake)
# runs after each link. The check tells the files of a batch apart by the
# debug line tables, so it is on by default only in builds that have them
# (Debug and RelWithDebInfo); a build without them that asks for it fails to
# configure rather than passing unchecked.
set(tandro_types_with_lines "^(Debug|RelWithDebInfo)$")
if(CMAKE_BUILD_TYPE MATCHES "${tandro_types_with_lines}")
  set(tandro_unity_check_default ON)
else()
  set(tandro_unity_check_default OFF)
endif()
# A folder configured before the default followed the build type holds the
# old default, ON, in its cache; a build without line tables takes its own
# default instead of refusing to configure. (A folder configured for the
# first time has no cache file yet while this runs.)
if(EXISTS "${CMAKE_BINARY_DIR}/CMakeCache.txt" AND NOT DEFINED CACHE{TANDRO_UNITY_CHECK_FOLLOWS_TYPE}
    AND TANDRO_UNITY_CHECK AND NOT CMAKE_BUILD_TYPE MATCHES "${tandro_types_with_lines}")
  message(STATUS "The unity-clash check is off in this ${CMAKE_BUILD_TYPE} build, which has no line tables")
  set(TANDRO_UNITY_CHECK OFF CACHE BOOL "Fail the build when file-local functions of one name meet in a unity batch"
    FORCE)
endif()
set(TANDRO_UNITY_CHECK_FOLLOWS_TYPE ON CACHE INTERNAL "TANDRO_UNITY_CHECK's default follows the build type")
option(TANDRO_UNITY_CHECK "Fail the build when file-local functions of one name meet in a unity batch"
  ${tandro_unity_check_default})
if(TANDRO_UNITY_CHECK AND NOT CMAKE_BUILD_TYPE MATCHES "${tandro_types_with_lines}")
  message(FATAL_ERROR "The unity-clash check reads the debug line tables, which a ${CMAKE_BUILD_TYPE} build "
    "does not have: configure with -DTANDRO_UNITY_CHECK=OFF or as Debug.")
endif()
