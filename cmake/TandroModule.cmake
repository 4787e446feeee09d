# Build helpers shared by every module, test and benchmark.
#
#   tandro_add_module(<name> [DEPS <targets>...])
#     One static library per folder under src/. <name> is the folder path
#     ("base", "agent/tools", "ui/common"); the target is tandro_<name> with
#     slashes turned into underscores. Sources are the .cpp/.h files of that
#     folder (not its subfolders). DEPS are linked PUBLIC.
#
#   tandro_add_test(<module> <name> SOURCES <files>... [DEPS <targets>...] [GUI])
#     One QtTest executable registered with ctest, labelled <module>.
#
#   tandro_add_bench(<name> SOURCES <files>... [DEPS <targets>...])

set(TANDRO_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wold-style-cast
  -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  -Wmissing-declarations -Wformat=2 -Wcast-qual -Wsuggest-override)

# Shared flags. Only libraries precompile cmake/pch.h: a test or benchmark is
# one source file, where a header of its own would cost more than it saves.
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

function(tandro_precompile target)
  target_precompile_headers(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/pch.h")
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
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  tandro_target_defaults(${target})
  tandro_precompile(${target})
endfunction()

function(tandro_add_test module name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;DEPS" ${ARGN})
  tandro_module_target(mt "${module}")
  set(target "test_${mt}_${name}")
  string(REPLACE "tandro_" "" target "${target}")
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE tandro_test_support Qt6::Test ${ARG_DEPS})
  tandro_target_defaults(${target})
  add_test(NAME ${target} COMMAND ${target})
  set(env "QT_QPA_PLATFORM=offscreen" "QT_FORCE_STDERR_LOGGING=1")
  if(TANDRO_SANITIZE)
    list(APPEND env
      "ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=1:strict_init_order=1"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  set_tests_properties(${target} PROPERTIES LABELS "${module}" ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()

function(tandro_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target "bench_${name}")
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE benchmark::benchmark ${ARG_DEPS})
  tandro_target_defaults(${target})
endfunction()

#   tandro_add_tests_in_folder(<module> [DEPS <targets>...] [GUI])
#     Every tst_<name>.cpp of the current folder becomes one test executable.
function(tandro_add_tests_in_folder module)
  cmake_parse_arguments(ARG "GUI" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp")
  foreach(file IN LISTS tests)
    get_filename_component(stem "${file}" NAME_WE)
    string(REGEX REPLACE "^tst_" "" name "${stem}")
    tandro_add_test(${module} ${name} SOURCES "${file}" DEPS ${ARG_DEPS})
  endforeach()
endfunction()
