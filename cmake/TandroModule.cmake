# Build helpers shared by every module, test and benchmark.
#
#   tandro_add_module(<name> [DEPS <targets>...])
#     One static library per folder under src/. <name> is the folder path
#     ("base", "agent/tools", "ui/common"); the target is tandro_<name> with
#     slashes turned into underscores. Sources are the .cpp/.h files of that
#     folder (not its subfolders), compiled in unity batches of
#     TANDRO_UNITY_LIB_BATCH files with cmake/pch.h precompiled. DEPS are
#     linked PUBLIC.
#
#   tandro_add_tests_in_folder(<module> [DEPS <targets>...])
#     All tst_<area>.cpp of the current folder become one QtTest program,
#     test_<module> (slashes turned into underscores), compiled in unity
#     batches of TANDRO_UNITY_TEST_BATCH files and linked once with the test
#     runner's main(). Each file is registered with ctest as its own test,
#     test_<module>_<area>, run as `test_<module> <area>` and labelled
#     <module>. The program gets TANDRO_PEERS_DIR.
#
#   tandro_add_bench(<name> SOURCES <files>... [DEPS <targets>...])
#
#   tandro_add_loadable(<name> SOURCES <files>... [DEPS <targets>...])
#     A part of the application loaded on first use (base/LoadableModule.h):
#     the MODULE library tandro_<name> (libtandro_<name>.so), built into
#     TANDRO_LOADABLE_DIR, the folder of the application binary. It links the
#     libraries it wraps, none of ours; only its extern "C" factory is visible,
#     named with the build's id (base/ModuleFactory.h).
#
#   tandro_unity(<target> <batch size>)
#     Turns on the unity build of one target (see below).
#
# New files need no registration: the helpers glob their folder at build
# time. A file that cannot share a batch is compiled on its own with
#   set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# in its folder's CMakeLists.txt (the folder that calls the helper).

option(TANDRO_UNITY "Compile sources in batches (unity build)" ON)
# CMake's own switch is obeyed as well: -DCMAKE_UNITY_BUILD=OFF compiles file by
# file whatever TANDRO_UNITY holds.
if(DEFINED CMAKE_UNITY_BUILD AND NOT CMAKE_UNITY_BUILD)
  set(TANDRO_UNITY OFF)
endif()
set(TANDRO_UNITY_LIB_BATCH 12 CACHE STRING "Library sources per unity batch")
# Test files share the heavy headers of QtTest and QtWidgets: a batch of 12
# compiles in about 70% of the time of two batches of 6 and takes about
# 1.2 GB with clang 16.
set(TANDRO_UNITY_TEST_BATCH 12 CACHE STRING "Test files per unity batch")
include("${CMAKE_CURRENT_LIST_DIR}/UnityCheckOption.cmake")
# GNU nm reads the file names of clang's DWARF 5 line tables wrongly (every
# function seems to come from the batch file itself); version 4 it reads
# right. g++ 12's own DWARF 5 it reads right.
if(TANDRO_UNITY AND TANDRO_UNITY_CHECK AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-gdwarf-4)
endif()
# The check reads the batch objects with GNU nm (binutils), whose -l names the
# source file of each function; LLVM's nm has no such option. A toolchain
# whose own nm is LLVM's still finds binutils' beside it; without one the
# configuration fails rather than leaving the check quietly undone.
function(tandro_is_gnu_nm program out)
  set(${out} OFF PARENT_SCOPE)
  if(program)
    execute_process(COMMAND "${program}" --version OUTPUT_VARIABLE version ERROR_QUIET RESULT_VARIABLE rc)
    # LLVM's nm calls itself "compatible with GNU nm": only binutils' starts with the name.
    if(rc EQUAL 0 AND version MATCHES "^GNU nm")
      set(${out} ON PARENT_SCOPE)
    endif()
  endif()
endfunction()
if(TANDRO_UNITY AND TANDRO_UNITY_CHECK AND NOT TANDRO_NM)
  tandro_is_gnu_nm("${CMAKE_NM}" gnu)
  if(gnu)
    set(nm "${CMAKE_NM}")
  else()
    find_program(TANDRO_GNU_NM_CANDIDATE NAMES nm x86_64-linux-gnu-nm aarch64-linux-gnu-nm)
    tandro_is_gnu_nm("${TANDRO_GNU_NM_CANDIDATE}" gnu)
    set(nm "${TANDRO_GNU_NM_CANDIDATE}")
  endif()
  if(NOT gnu)
    message(FATAL_ERROR "The unity-clash check needs GNU nm (Debian's binutils); none was found "
      "(CMAKE_NM is ${CMAKE_NM}). Install binutils, or configure with -DTANDRO_UNITY_CHECK=OFF.")
  endif()
  set(TANDRO_NM "${nm}" CACHE FILEPATH "The GNU nm the unity-clash check reads batch objects with")
endif()

# Leak detection (LeakSanitizer) in every test of a sanitizer build. Leaks
# of third-party libraries that we cannot free are listed, each with its
# reason, in cmake/lsan-suppressions.txt; anything else fails the test.
option(TANDRO_LEAK_CHECK "Fail tests that leak memory (needs TANDRO_SANITIZE)" OFF)

# The project's libraries are static unless asked otherwise. The test build
# makes them shared: each test program and benchmark would otherwise carry its
# own copy of every library below it, and with the sanitizers' data that is
# several hundred megabytes per program, too much for a small disk.
set(TANDRO_LIBRARY_TYPE STATIC CACHE STRING "STATIC or SHARED: how the project's libraries are built")
set_property(CACHE TANDRO_LIBRARY_TYPE PROPERTY STRINGS STATIC SHARED)

# The environment of every test program.
set(TANDRO_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen" "QT_FORCE_STDERR_LOGGING=1")
if(TANDRO_SANITIZE)
  if(TANDRO_LEAK_CHECK)
    set(tandro_detect_leaks 1)
  else()
    set(tandro_detect_leaks 0)
  endif()
  # intercept_tls_get_addr=0: the leak check's record of a thread's dynamic
  # TLS blocks (those of libraries and plugins loaded with dlopen) can hold a
  # stale block on this glibc, and the check then crashes while it scans
  # ("Tracer caught signal 11") after every test has passed, about one run in
  # five under load. Those blocks are then not scanned as roots; nothing the
  # tests run keeps its only pointer to a heap block there.
  list(APPEND TANDRO_TEST_ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=${tandro_detect_leaks}:detect_stack_use_after_return=1:strict_init_order=1:intercept_tls_get_addr=0"
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan-suppressions.txt:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()

# -Wnull-dereference is not among them: it reports nothing without the
# optimiser, and with it g++ 12 reports every QPointer use after its check
# (and the insides of std::function and std::optional) as a possible null.
set(TANDRO_WARNINGS
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wold-style-cast
  -Woverloaded-virtual -Wimplicit-fallthrough
  -Wmissing-declarations -Wformat=2 -Wcast-qual -Wsuggest-override)
# Flags only one compiler knows are given to that compiler alone.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND TANDRO_WARNINGS -Wshadow=local)
  set(TANDRO_NO_SUBOBJECT_LINKAGE -Wno-subobject-linkage)
endif()

# Shared flags. Only libraries precompile cmake/pch.h: a benchmark is one
# source file and a test program a few unity batches, where a precompiled
# header of their own would cost about what it saves.
function(tandro_target_defaults target)
  target_compile_options(${target} PRIVATE ${TANDRO_WARNINGS})
  if(TANDRO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
  if(TANDRO_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# One precompiled header serves every library: they share the flags it was
# made with (the Qt modules' defines beyond Core do not reach its headers),
# so a build holds one copy of it instead of one per library, each more than
# a hundred megabytes in a sanitizer build.
function(tandro_precompile target)
  if(NOT TARGET tandro_pch)
    add_library(tandro_pch STATIC "${PROJECT_SOURCE_DIR}/cmake/pch.cpp")
    target_link_libraries(tandro_pch PRIVATE Qt6::Core)
    tandro_target_defaults(tandro_pch)
    target_compile_options(tandro_pch PRIVATE ${TANDRO_NO_SUBOBJECT_LINKAGE})
    target_precompile_headers(tandro_pch PRIVATE "${PROJECT_SOURCE_DIR}/cmake/pch.h")
  endif()
  target_precompile_headers(${target} REUSE_FROM tandro_pch)
endfunction()

# Unity build: the sources of a target are compiled in batches of <size>
# files, each batch as one translation unit, so the shared headers are parsed
# once per batch instead of once per file. File-local names (anonymous
# namespaces, static functions, using-directives) are shared within a batch:
# give a clashing helper a name or a namespace of its own file. Same names
# fail to compile; functions of one name and different signatures would
# overload each other silently, so after each link cmake/UnityClashes.cmake
# reads the batch objects and fails the build when two files define local
# functions of one name (TANDRO_UNITY_CHECK, on by default; it needs the
# debug line tables of a Debug build). The unity source of a batch,
# <build>/<folder>/CMakeFiles/<target>.dir/Unity/unity_<n>_cxx.cxx, lists the
# files it joins. -DTANDRO_UNITY=OFF (or -DCMAKE_UNITY_BUILD=OFF) compiles file
# by file (to check that a
# file includes what it needs, or to rebuild a single file at a time).
function(tandro_unity target size)
  if(TANDRO_UNITY)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${size})
    # GCC stays silent about file-local types in a type with linkage only in
    # the file it compiles, not in the files that file includes. Within a
    # batch every source is an included file (a coroutine frame that holds a
    # file-local awaiter is such a type), so the warning would fire on code
    # that is fine when compiled on its own.
    target_compile_options(${target} PRIVATE ${TANDRO_NO_SUBOBJECT_LINKAGE})
    if(TANDRO_UNITY_CHECK)
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -DNM=${TANDRO_NM} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          "-DOBJECTS=$<TARGET_OBJECTS:${target}>" -P "${PROJECT_SOURCE_DIR}/cmake/UnityClashes.cmake"
        VERBATIM)
    endif()
  endif()
endfunction()

function(tandro_module_target out name)
  string(REPLACE "/" "_" t "${name}")
  set(${out} "tandro_${t}" PARENT_SCOPE)
endfunction()

function(tandro_add_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  tandro_module_target(target "${name}")
  file(GLOB sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  add_library(${target} ${TANDRO_LIBRARY_TYPE} ${sources})
  if(TANDRO_LIBRARY_TYPE STREQUAL "SHARED")
    # An installed program of a shared build finds them beside its modules.
    install(TARGETS ${target} LIBRARY DESTINATION ${TANDRO_INSTALL_MODULE_DIR})
  endif()
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  tandro_target_defaults(${target})
  tandro_precompile(${target})
  tandro_unity(${target} ${TANDRO_UNITY_LIB_BATCH})
endfunction()

# Where an installation keeps the loadable modules (and, in a shared build,
# the libraries): lib/tandro beside the program's bin/, which the program
# searches (base/LoadableModule.h). Not the system's library folder: nothing
# else loads them.
set(TANDRO_INSTALL_MODULE_DIR "lib/tandro")
set(CMAKE_INSTALL_RPATH "$ORIGIN/../${TANDRO_INSTALL_MODULE_DIR}")

# The application's folder, where its loadable modules are built beside it.
# Test programs search it too (tests/support/TestRunner.cpp).
set(TANDRO_LOADABLE_DIR "${PROJECT_BINARY_DIR}/src/app")
# Headers the configuration writes (base/ModuleBuildId.h).
set(TANDRO_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")

function(tandro_add_loadable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target "tandro_${name}")
  add_library(${target} MODULE ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${TANDRO_GENERATED_DIR}")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${TANDRO_LOADABLE_DIR}"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  tandro_target_defaults(${target})
endfunction()

function(tandro_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target "bench_${name}")
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE benchmark::benchmark ${ARG_DEPS})
  tandro_target_defaults(${target})
endfunction()

function(tandro_add_tests_in_folder module)
  cmake_parse_arguments(ARG "GUI" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp")
  if(NOT tests)
    return()
  endif()
  tandro_module_target(mt "${module}")
  string(REGEX REPLACE "^tandro_" "test_" target "${mt}")
  add_executable(${target} ${tests})
  target_link_libraries(${target} PRIVATE tandro_test_runner tandro_test_support Qt6::Test ${ARG_DEPS})
  # Tests that talk to an outside program find it among the npm peers.
  target_compile_definitions(${target} PRIVATE TANDRO_PEERS_DIR="${PROJECT_SOURCE_DIR}/tests/peers")
  tandro_target_defaults(${target})
  tandro_unity(${target} ${TANDRO_UNITY_TEST_BATCH})

  set(env ${TANDRO_TEST_ENVIRONMENT})
  foreach(file IN LISTS tests)
    get_filename_component(stem "${file}" NAME_WE)
    string(REGEX REPLACE "^tst_" "" name "${stem}")
    add_test(NAME ${target}_${name} COMMAND ${target} ${name})
    set_tests_properties(${target}_${name} PROPERTIES
      LABELS "${module}" ENVIRONMENT "${env}" TIMEOUT 300)
  endforeach()
endfunction()
