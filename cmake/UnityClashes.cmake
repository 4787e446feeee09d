# Finds file-local functions that meet in one unity batch.
#
#   cmake -DNM=<nm> -DSOURCE_DIR=<project> -DOBJECTS=<objects, ;-separated> -P UnityClashes.cmake
#
# Within a batch, the anonymous namespaces and static functions of all its
# files are one. Two helpers of the same name and signature fail to compile,
# but two of the same name and different signatures become overloads of each
# other without a word: a call in one file may pick the other file's helper.
# This script reads the local functions of each batch object and fails when
# one name (its namespace and name, without parameters) is defined in more
# than one source file of the project. The file of a function comes from the
# debug line tables (binutils' objdump and addr2line beside nm): a batch
# whose candidates' files cannot be read fails the check rather than passing
# it (a build without line tables, or line tables binutils misread).
#
# Only batch objects (…/Unity/unity_<n>_cxx.cxx.o) are read. Lambdas and the
# compiler's own functions are left out: their names are numbered per unit.

cmake_minimum_required(VERSION 3.20)

# objdump and addr2line of the same binutils as nm, beside it.
get_filename_component(tools "${NM}" DIRECTORY)
get_filename_component(nm_name "${NM}" NAME)
string(REGEX REPLACE "nm$" "objdump" objdump_name "${nm_name}")
string(REGEX REPLACE "nm$" "addr2line" addr2line_name "${nm_name}")
set(OBJDUMP "${tools}/${objdump_name}")
set(ADDR2LINE "${tools}/${addr2line_name}")
foreach(tool IN ITEMS "${OBJDUMP}" "${ADDR2LINE}")
  if(NOT EXISTS "${tool}")
    message(FATAL_ERROR "The unity-clash check needs ${tool} (binutils, beside ${NM}).")
  endif()
endforeach()

# The local functions of <object>, one line each as nm prints them, with
# nm's extra <flags> ("-l" adds the source file and line).
function(read_local_functions object flags out)
  execute_process(COMMAND "${NM}" -C ${flags} --defined-only "${object}"
    COMMAND grep -E "^[0-9a-f]+ t "
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULTS_VARIABLE results)
  # A check that could not read the object has checked nothing: fail.
  list(GET results 0 nm_result)
  if(NOT nm_result EQUAL 0)
    message(FATAL_ERROR "The unity-clash check could not read ${object} with ${NM} ${flags}: ${errors}")
  endif()
  # Square brackets and semicolons would split a CMake list.
  string(REGEX REPLACE "[][;]" "_" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The helper a demangled function name belongs to: its namespaces and name
# without parameters, or nothing for a name that is no helper of ours.
function(helper_key name out)
  set(${out} "" PARENT_SCOPE)
  string(REPLACE "(anonymous namespace)" "{anon}" name "${name}")
  # g++ names a lambda {lambda(…)#n}, clang $_n.
  if(name MATCHES "{lambda|{unnamed|::\\$_[0-9]|^_GLOBAL__|^__static_initialization")
    return()
  endif()
  if(NOT name MATCHES "^([^(<]+)([(<])")
    return()
  endif()
  set(key "${CMAKE_MATCH_1}")
  # A member of a library template instantiated with a local type is no
  # helper of ours; a function template's name starts with its result type.
  if(key MATCHES " " OR (CMAKE_MATCH_2 STREQUAL "<" AND NOT key MATCHES "{anon}"))
    return()
  endif()
  set(${out} "${key}" PARENT_SCOPE)
endfunction()

set(clashes "")
foreach(object IN LISTS OBJECTS)
  if(NOT object MATCHES "/Unity/unity_[0-9]+_cxx\\.cxx\\.o$")
    continue()
  endif()
  # Cheap pass first: local function names, demangled, without file names.
  # Only a name with more than one signature needs the slower pass that
  # reads the debug information.
  read_local_functions("${object}" "" lines)
  set(keys "")
  set(overloaded "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-f]+ t " "" name "${line}")
    helper_key("${name}" key)
    if(NOT key)
      continue()
    endif()
    if(NOT DEFINED "signature_${key}")
      list(APPEND keys "${key}")
      set("signature_${key}" "${name}")
    elseif(NOT "${signature_${key}}" STREQUAL "${name}")
      list(APPEND overloaded "${key}")
    endif()
  endforeach()
  foreach(key IN LISTS keys)
    unset("signature_${key}")
  endforeach()
  list(REMOVE_DUPLICATES overloaded)
  if(NOT overloaded)
    continue()
  endif()
  # Names mentioned by one file of the batch only are that file's own
  # overloads: no need to read the debug information for them.
  string(REGEX REPLACE "\\.o$" "" batch "${object}")
  file(STRINGS "${batch}" includes REGEX "^#include \"")
  set(texts "")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "^#include \"(.*)\"$" "\\1" source "${include}")
    if(NOT EXISTS "${source}")
      continue()
    endif()
    file(READ "${source}" text)
    list(APPEND texts "${source}")
    set("text_${source}" "${text}")
  endforeach()
  set(shared "")
  foreach(key IN LISTS overloaded)
    string(REGEX REPLACE ".*::" "" simple "${key}")
    set(mentions 0)
    foreach(source IN LISTS texts)
      string(FIND "${text_${source}}" "${simple}" at)
      if(NOT at EQUAL -1)
        math(EXPR mentions "${mentions} + 1")
      endif()
    endforeach()
    if(mentions GREATER 1)
      list(APPEND shared "${key}")
      set("overloaded_${key}" ON)
    endif()
  endforeach()
  foreach(source IN LISTS texts)
    unset("text_${source}")
  endforeach()
  set(overloaded "${shared}")
  if(NOT overloaded)
    continue()
  endif()

  # Slow pass: which file defines each overload, from the debug line tables.
  # addr2line is asked for the candidates' addresses only (nm -l would look
  # up every function, over a minute for a large batch).
  set(candidates 0)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-f]+ t " "" name "${line}")
    helper_key("${name}" key)
    if(key AND DEFINED "overloaded_${key}")
      math(EXPR candidates "${candidates} + 1")
    endif()
  endforeach()
  execute_process(COMMAND "${OBJDUMP}" -t -C -j .text "${object}"
    OUTPUT_VARIABLE table ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "The unity-clash check could not read ${object} with ${OBJDUMP}: ${errors}")
  endif()
  string(REGEX REPLACE "[][;]" "_" table "${table}")
  string(REPLACE "\n" ";" table "${table}")
  set(addresses "")
  set(names "")
  foreach(line IN LISTS table)
    if(NOT line MATCHES "^([0-9a-f]+) l +F \\.text\t[0-9a-f]+ (.+)$")
      continue()
    endif()
    set(address "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    helper_key("${name}" key)
    if(key AND DEFINED "overloaded_${key}")
      list(APPEND addresses "0x${address}")
      list(APPEND names "${name}")
    endif()
  endforeach()
  list(LENGTH addresses found)
  # A candidate outside .text would go unchecked: the check cannot be made.
  if(NOT found EQUAL candidates)
    message(FATAL_ERROR "The unity-clash check cannot tell which file of ${object} defines "
      "${overloaded}: ${candidates} functions of those names, ${found} of them in .text.")
  endif()
  execute_process(COMMAND "${ADDR2LINE}" -e "${object}" -j .text ${addresses}
    OUTPUT_VARIABLE places ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "The unity-clash check could not read ${object} with ${ADDR2LINE}: ${errors}")
  endif()
  string(REGEX REPLACE "[][;]" "_" places "${places}")
  string(REGEX REPLACE "\n$" "" places "${places}")
  string(REPLACE "\n" ";" places "${places}")
  set(index 0)
  foreach(name IN LISTS names)
    list(GET places ${index} where)
    math(EXPR index "${index} + 1")
    helper_key("${name}" key)
    # A function whose file addr2line cannot name, or names as the batch
    # itself, would hide a clash: the check cannot be made, so it fails.
    if(NOT where MATCHES "^(.+):[0-9]+( \\(discriminator [0-9]+\\))?$" OR
       where MATCHES "/Unity/unity_[0-9]+_cxx\\.cxx:")
      message(FATAL_ERROR "The unity-clash check cannot tell which file of ${object} defines "
        "${name}: its line tables give \"${where}\". It needs a build with debug line tables "
        "that GNU binutils read (DWARF 4 with clang), or -DTANDRO_UNITY_CHECK=OFF.")
    endif()
    string(REGEX REPLACE ":[0-9]+( \\(discriminator [0-9]+\\))?$" "" file "${where}")
    file(RELATIVE_PATH file "${SOURCE_DIR}" "${file}")
    # Only a source file's own functions are its helpers: code of a header
    # (ours or a library's) is shared by every file that includes it.
    if(file MATCHES "^\\.\\./" OR NOT file MATCHES "\\.cpp$")
      continue()
    endif()
    list(APPEND "files_${key}" "${file}")
  endforeach()
  foreach(key IN LISTS overloaded)
    list(REMOVE_DUPLICATES "files_${key}")
    list(LENGTH "files_${key}" count)
    if(count GREATER 1)
      string(REPLACE "{anon}" "(anonymous namespace)" shown "${key}")
      list(JOIN "files_${key}" ", " where)
      string(APPEND clashes "\n  ${shown}: ${where}")
    endif()
    unset("files_${key}")
    unset("overloaded_${key}")
  endforeach()
endforeach()

if(clashes)
  message(FATAL_ERROR "File-local functions of the same name meet in one unity batch, "
    "where a call can silently pick the other file's overload:${clashes}\n"
    "Rename one of them or keep it in its file's own namespace "
    "(cmake/README.md).")
endif()
