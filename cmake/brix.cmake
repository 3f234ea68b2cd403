# brix_library(<name> [DEPS <targets>...] [TEST_DEPS <targets>...])
# One static library per folder: every *.cpp of the folder is a source,
# every test/*.cpp goes into one GoogleTest executable, every bench/*.cpp
# into one Google Benchmark executable (built, never run by ctest).
function(brix_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    set(_scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(_scope INTERFACE)
  endif()
  target_include_directories(${name} ${_scope}
    ${PROJECT_SOURCE_DIR}/libs ${PROJECT_SOURCE_DIR}/rc/src)
  target_link_libraries(${name} ${_scope} ${ARG_DEPS} Threads::Threads)

  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*.cpp)
  if(_tests)
    add_executable(${name}_test ${_tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${ARG_TEST_DEPS}
      brix_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${name}_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
    # GoogleTest and GoogleMock are parsed once per test executable instead
    # of once per test file: about a fifth of a cold build.
    target_precompile_headers(${name}_test PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
    target_compile_definitions(${name}_test PRIVATE
      BRIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" BRIX_PYTHON3="/usr/bin/python3")
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()

  file(GLOB _benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  if(_benches AND BRIX_BENCHMARKS)
    add_executable(${name}_bench ${_benches})
    target_link_libraries(${name}_bench PRIVATE ${name} ${ARG_TEST_DEPS} benchmark::benchmark)
  endif()
endfunction()
