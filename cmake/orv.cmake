# Shared helpers: every module folder under src/ is one library, every folder under tests/ one
# test program. Sources are found by folder so that adding a file needs no list edit.

set(ORV_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(ORV_WERROR)
  list(APPEND ORV_WARNINGS -Werror)
endif()

# A fuzzing build instruments Orv's own code for libFuzzer's coverage and checks memory and
# undefined behaviour in it; third-party sources and the build tools stay as they are, which
# keeps the build tools quick (they run during the build) and the grammar tables cheap to compile.
set(ORV_FUZZ_FLAGS "")
if(ORV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORV_FUZZ needs clang: configure a separate build tree with CC=clang CXX=clang++")
  endif()
  set(ORV_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                     -fno-omit-frame-pointer)
endif()

# Instruments one of Orv's targets in a fuzzing build; whatever links it gets the runtimes.
function(orv_instrument target)
  if(ORV_FUZZ)
    target_compile_options(${target} PRIVATE ${ORV_FUZZ_FLAGS})
    target_link_options(${target} INTERFACE -fsanitize=address,undefined)
  endif()
endfunction()

# orv_module(<name> [DEPS <targets>...] [EXCLUDE <files>...] [EXCLUDE_DIRS <folders>...])
# Builds src/<name>/**.cpp into the library orv_<name>; includes start at src/. A folder that is
# a module of its own is left out with EXCLUDE_DIRS.
function(orv_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE;EXCLUDE_DIRS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  foreach(folder IN LISTS ARG_EXCLUDE_DIRS)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  add_library(orv_${name} STATIC ${sources})
  target_include_directories(orv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(orv_${name} PRIVATE ${ORV_WARNINGS})
  target_link_libraries(orv_${name} PUBLIC ${ARG_DEPS})
  orv_instrument(orv_${name})
endfunction()

# orv_tests(<name> [DEPS <targets>...] [EXCLUDE_DIRS <folders>...])
# Builds tests/<name>/**_test.cpp into one GoogleTest program, each test its own CTest case. The
# tests of a library of its own in a subfolder are left out with EXCLUDE_DIRS.
function(orv_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE_DIRS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(folder IN LISTS ARG_EXCLUDE_DIRS)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  add_executable(orv_${name}_tests ${sources})
  target_include_directories(orv_${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(orv_${name}_tests PRIVATE ${ORV_WARNINGS})
  target_link_libraries(orv_${name}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(orv_${name}_tests
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# orv_benchmark(<name> SOURCES <files>... [DEPS <targets>...])
function(orv_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(bench_${name} PRIVATE ${ORV_WARNINGS})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt.
function(orv_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
