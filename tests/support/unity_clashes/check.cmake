# Compiles a.cpp and b.cpp as one unity batch and expects
# cmake/UnityClashes.cmake to name the helper they share, and only that one;
# to refuse an object whose line tables do not name the files; and the
# build's warnings to refuse a helper that the batch leaves unused; and the
# option that turns the check on to follow the build type.
#
#   cmake -DCXX=<compiler> -DNM=<nm> -DSOURCE_DIR=<project> -DWORK_DIR=<dir> -P check.cmake

set(here "${CMAKE_CURRENT_LIST_DIR}")

# Compiles the batch of a.cpp and <second> with <flags> into <object>.
function(compile_batch second flags object)
  set(batch "${WORK_DIR}/Unity/unity_0_cxx.cxx")
  file(WRITE "${batch}" "#include \"${here}/a.cpp\"\n#include \"${second}\"\n")
  execute_process(COMMAND "${CXX}" -O0 ${flags} -c "${batch}" -o "${object}" RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the batch does not compile with ${flags}: ${err}")
  endif()
endfunction()

function(check object result err)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DNM=${NM} -DSOURCE_DIR=${SOURCE_DIR} "-DOBJECTS=${object}"
    -P "${SOURCE_DIR}/cmake/UnityClashes.cmake"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE errors)
  set(${result} ${rc} PARENT_SCOPE)
  set(${err} "${errors}" PARENT_SCOPE)
endfunction()

set(object "${WORK_DIR}/Unity/unity_0_cxx.cxx.o")

# The build's line tables (cmake/TandroModule.cmake gives clang DWARF 4).
compile_batch("${here}/b.cpp" "-g1;-gdwarf-4" "${object}")
check("${object}" rc err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the clash of at() passed unnoticed")
endif()
if(NOT err MATCHES "\\(anonymous namespace\\)::at: tests/support/unity_clashes/a\\.cpp, tests/support/unity_clashes/b\\.cpp")
  message(FATAL_ERROR "the report does not name at() and its two files:\n${err}")
endif()
if(err MATCHES "\\)::scaled")
  message(FATAL_ERROR "the overloads within one file were reported:\n${err}")
endif()

# Without line tables the files cannot be told apart: the check fails
# rather than passing.
compile_batch("${here}/b.cpp" "-g0" "${object}")
check("${object}" rc err)
if(rc EQUAL 0 OR NOT err MATCHES "cannot tell which file")
  message(FATAL_ERROR "an object without line tables passed the check:\n${err}")
endif()

# A helper of the second file that no call reaches any more (its only call
# went to a.cpp's) is an error of the build's warnings.
set(unused "${WORK_DIR}/b_unused.cpp")
file(WRITE "${unused}" "namespace {\nlong long at(long long ms) { return ms; }\n} // namespace\n"
  "long long fromSecondFile() { return at(0); }\n")
set(batch "${WORK_DIR}/Unity/unity_0_cxx.cxx")
file(WRITE "${batch}" "#include \"${here}/a.cpp\"\n#include \"${unused}\"\n")
execute_process(COMMAND "${CXX}" -O0 -Wall -Werror -c "${batch}" -o "${object}" RESULT_VARIABLE rc ERROR_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "the batch whose second at() is left unused compiled without an error")
endif()

# The check's option follows the build type: on where there are line tables,
# off elsewhere, refused where asked for without them; a folder configured
# when it was on everywhere still configures as Release.
set(project "${WORK_DIR}/option")
file(MAKE_DIRECTORY "${project}")
file(WRITE "${project}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)\nproject(OptionCheck LANGUAGES NONE)\n"
  "include(\"${SOURCE_DIR}/cmake/UnityCheckOption.cmake\")\nmessage(STATUS \"check: \${TANDRO_UNITY_CHECK}\")\n")
function(configure_option folder expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${project}" -B "${folder}" ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "refused")
    if(rc EQUAL 0 OR NOT err MATCHES "reads the debug line tables")
      message(FATAL_ERROR "configuring with ${ARGN} was not refused:\n${out}${err}")
    endif()
  elseif(NOT rc EQUAL 0 OR NOT out MATCHES "check: ${expected}\n")
    message(FATAL_ERROR "configuring with ${ARGN} did not give ${expected}:\n${out}${err}")
  endif()
endfunction()
file(REMOVE_RECURSE "${WORK_DIR}/option-builds")
configure_option("${WORK_DIR}/option-builds/debug" ON -DCMAKE_BUILD_TYPE=Debug)
configure_option("${WORK_DIR}/option-builds/lines" ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
configure_option("${WORK_DIR}/option-builds/release" OFF -DCMAKE_BUILD_TYPE=Release)
configure_option("${WORK_DIR}/option-builds/asked" refused -DCMAKE_BUILD_TYPE=Release -DTANDRO_UNITY_CHECK=ON)
# The older folder: its cache says ON and knows nothing of the build type.
set(old "${WORK_DIR}/option-builds/release")
file(READ "${old}/CMakeCache.txt" text)
string(REGEX REPLACE "TANDRO_UNITY_CHECK:BOOL=[A-Z]*" "TANDRO_UNITY_CHECK:BOOL=ON" text "${text}")
string(REGEX REPLACE "TANDRO_UNITY_CHECK_FOLLOWS_TYPE:INTERNAL=[A-Z]*\n" "" text "${text}")
file(WRITE "${old}/CMakeCache.txt" "${text}")
configure_option("${old}" OFF)
configure_option("${old}" refused -DTANDRO_UNITY_CHECK=ON)
