# Compiles a.cpp and b.cpp as one unity batch and expects
# cmake/UnityClashes.cmake to name the helper they share, and only that one.
#
#   cmake -DCXX=<compiler> -DNM=<nm> -DSOURCE_DIR=<project> -DWORK_DIR=<dir> -P check.cmake

set(here "${CMAKE_CURRENT_LIST_DIR}")
set(batch "${WORK_DIR}/Unity/unity_0_cxx.cxx")
file(WRITE "${batch}" "#include \"${here}/a.cpp\"\n#include \"${here}/b.cpp\"\n")
execute_process(COMMAND "${CXX}" -O0 -g1 -c "${batch}" -o "${batch}.o" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the batch does not compile: ${err}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -DNM=${NM} -DSOURCE_DIR=${SOURCE_DIR} "-DOBJECTS=${batch}.o"
  -P "${SOURCE_DIR}/cmake/UnityClashes.cmake"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the clash of at() passed unnoticed")
endif()
if(NOT err MATCHES "\\(anonymous namespace\\)::at: tests/support/unity_clashes/a\\.cpp, tests/support/unity_clashes/b\\.cpp")
  message(FATAL_ERROR "the report does not name at() and its two files:\n${err}")
endif()
if(err MATCHES "\\)::scaled")
  message(FATAL_ERROR "the overloads within one file were reported:\n${err}")
endif()
