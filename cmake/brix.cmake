# brix_test_options(<target>): compile settings of a test executable's own
# code (the libraries it tests keep the build's). Test code makes up half of a
# cold build, and much of a test file's compile time under AddressSanitizer
# goes into code generation:
# - without debug information (BRIX_TEST_DEBUG_INFO=OFF, as scripts/test.sh
#   builds) the test files compile in about three quarters of the time and
#   the test executables link in half; a failure still names its file and
#   line, a sanitizer report its functions;
# - UndefinedBehaviorSanitizer's checks of every pointer use (null,
#   alignment, object size), of every indirect call's function type and of
#   every member access's dynamic type are a third of a test file's compile
#   time. They stay on in the libraries, the code under test; a test's own
#   statements keep the arithmetic, shift, bounds, conversion, enum and bool
#   checks, and AddressSanitizer, which reports the bad pointer uses anyway.
# (AddressSanitizer's checks as calls into its runtime instead of inline
# shadow tests make a tenth less code of a test batch, but compile no faster:
# the same batches compiled side by side took as long either way.)
function(brix_test_options target)
  brix_unity(${target} ${BRIX_UNITY_TEST_BATCH})
  if(NOT BRIX_TEST_DEBUG_INFO)
    target_compile_options(${target} PRIVATE -g0)
  endif()
  if(BRIX_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -fno-sanitize=null,alignment,object-size,function,vptr)
  endif()
  # GCC 12's flow warnings of an optimised build fire inside libstdc++'s
  # inlined vector and shared_ptr code where a test's table of cases builds
  # vectors from ranges or holds them in arrays of aggregates (an access "out
  # of the bounds [0, 14]" of a 14-byte vector being appended to, a member
  # "may be used uninitialized" in the destructor of a fully built row): its
  # own false positives, which move to another warning when the test is
  # rewritten. Off for test code under GCC only; clang's -Wall -Wextra and
  # the sanitized run of every test keep checking the same code, and the
  # controller's own code keeps them.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-array-bounds -Wno-stringop-overflow
                                             -Wno-stringop-overread -Wno-free-nonheap-object)
  endif()
endfunction()

# brix_unity(<target> <batch>): the target's sources compile <batch> at a
# time, each batch one translation unit (CMake's unity build; the batch sizes
# are set in the top-level file). Under the sanitizers most of a small file's
# compile time goes into the headers' inline functions and templates, which
# every file instantiates and instruments again: a batch does it once. A test
# batch of 16 files compiles in about 40 % of the time its files take alone
# (8 files: 60 %, 4: 75 %; 32 took as long as 16 in a cold two-core build);
# an optimised library batch of 8 in about 75 %, larger ones gain nothing
# more. The files of one batch share their
# file-scope names: a test file keeps its own in a namespace named after the
# file (BRIX_UNITY_ID, testsupport/FileScope.h); any other file whose
# constants, helpers, anonymous-namespace types, macros or using directives
# clash with another's is listed in BRIX_UNITY_ALONE (cmake/UnityAlone.cmake)
# and compiles on its own, or in one of BRIX_UNITY_SIDE_BATCHES with listed
# files of its target whose names it does not share.
# The batches are made by brix_unity_batches once every target has all its
# sources (the end-to-end executables get theirs after this call).
function(brix_unity target batch)
  if(batch GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP
      UNITY_BUILD_UNIQUE_ID BRIX_UNITY_ID BRIX_UNITY_SIZE ${batch})
    set_property(GLOBAL APPEND PROPERTY BRIX_UNITY_TARGETS ${target})
  endif()
endfunction()

# brix_unity_batches(): called by the top-level file after every target.
# The batches CMake's own batching would make (the sources in the target's
# order, <batch> at a time, without those listed or with compile settings of
# their own, which CMake never batches), then the side batches. A source
# without a batch compiles on its own.
function(brix_unity_batches)
  set(_side_of "")
  set(_i 0)
  foreach(_batch IN LISTS BRIX_UNITY_SIDE_BATCHES)
    string(REPLACE " " ";" _files "${_batch}")
    foreach(_f IN LISTS _files)
      if(_f IN_LIST BRIX_UNITY_ALONE)
        message(FATAL_ERROR "${_f} is listed alone and in a side batch")
      endif()
      set(_side_${_f} side_${_i})
    endforeach()
    math(EXPR _i "${_i} + 1")
  endforeach()
  get_property(_targets GLOBAL PROPERTY BRIX_UNITY_TARGETS)
  foreach(_t IN LISTS _targets)
    get_target_property(_size ${_t} BRIX_UNITY_SIZE)
    get_target_property(_dir ${_t} SOURCE_DIR)
    get_target_property(_sources ${_t} SOURCES)
    set(_n 0)
    set(_b 1000)
    foreach(_s IN LISTS _sources)
      if(NOT _s MATCHES "\\.cpp$")
        continue()
      endif()
      get_filename_component(_abs ${_s} ABSOLUTE BASE_DIR ${_dir})
      file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_abs})
      set(_own FALSE)
      foreach(_p COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES SKIP_UNITY_BUILD_INCLUSION)
        get_source_file_property(_v ${_abs} TARGET_DIRECTORY ${_t} ${_p})
        if(_v)
          set(_own TRUE)
        endif()
      endforeach()
      if(_own OR _rel IN_LIST BRIX_UNITY_ALONE)
        continue()
      endif()
      if(DEFINED _side_${_rel})
        set(_group ${_side_${_rel}})
      else()
        # Numbered from 1000 so that the batches sort in their order.
        set(_group batch_${_b})
        math(EXPR _n "${_n} + 1")
        if(_n EQUAL _size)
          set(_n 0)
          math(EXPR _b "${_b} + 1")
        endif()
      endif()
      set_source_files_properties(${_abs} TARGET_DIRECTORY ${_t} PROPERTIES UNITY_GROUP ${_group})
    endforeach()
  endforeach()
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/UnityAlone.cmake)

# The standard and logging headers that nearly every file of a folder
# includes. Parsing them is about a third of a library file's compile time
# under the sanitizers, so each test executable parses them once, in its
# precompiled header, and the libraries once per set of compile settings
# (brix_library_pchs). The logging header only goes where the logging
# library's definitions reach (the controller's folders that link the rest of
# the controller, and the two libraries that log): elsewhere it would be read
# as the header-only library, whose inline definitions every file of the
# target would then compile (seven seconds a file under the sanitizers).
# `_brix_has_deps` is the calling brix_library's "has DEPS".
function(_brix_common_headers out name)
  set(_h <algorithm> <array> <atomic> <cmath> <cstdint> <cstring> <functional>
    <map> <memory> <mutex> <string> <utility> <vector>)
  if((CMAKE_CURRENT_SOURCE_DIR MATCHES "/rc/src/control/" AND _brix_has_deps)
     OR name MATCHES "^brix_(logrt|busdevice)$")
    list(APPEND _h <spdlog/spdlog.h>)
  endif()
  set(${out} ${_h} PARENT_SCOPE)
endfunction()

# brix_library_pch(<name> [<headers>...]): the library's precompiled header,
# the common headers and the given ones. A library with only the common
# headers gets its header from brix_library_pchs, at the end of the
# configuration, once its compile settings are complete.
function(brix_library_pch name)
  _brix_common_headers(_common ${name})
  if(ARGN)
    target_precompile_headers(${name} PRIVATE ${_common} ${ARGN})
  else()
    set_target_properties(${name} PROPERTIES BRIX_PCH_HEADERS "${_common}")
    set_property(GLOBAL APPEND PROPERTY BRIX_PCH_LIBRARIES ${name})
  endif()
endfunction()

# _brix_direct_links(<out> <target> <property>): the targets named in the
# link property, a private dependency of a static library ($<LINK_ONLY:...>)
# only where `property` is LINK_LIBRARIES.
function(_brix_direct_links out target property)
  set(_links "")
  get_target_property(_raw ${target} ${property})
  if(NOT _raw)
    set(_raw "")
  endif()
  foreach(_l IN LISTS _raw)
    if(_l MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
      if(property STREQUAL "LINK_LIBRARIES")
        set(_l ${CMAKE_MATCH_1})
      else()
        continue()
      endif()
    endif()
    if(TARGET ${_l})
      list(APPEND _links ${_l})
    endif()
  endforeach()
  set(${out} ${_links} PARENT_SCOPE)
endfunction()

# brix_library_pchs(): called by the top-level file after every target. The
# libraries whose precompiled header holds only the common headers share one
# header per set of compile settings: each compile of a header costs a
# library a second or two under the sanitizers, and clang checks only part of
# the settings a shared header was built with (a definition that differs is
# taken from the header without a word). So two libraries share only when
# their own options and definitions and the definitions and options that
# their dependencies hand them are the same, and a library takes the header
# of a library it depends on anyway (sharing makes it wait for the one whose
# header it takes).
function(brix_library_pchs)
  get_property(_libraries GLOBAL PROPERTY BRIX_PCH_LIBRARIES)
  foreach(_lib IN LISTS _libraries)
    # The settings the library's own files compile with: its own, then the
    # usage requirements of each dependency, direct or handed on.
    set(_key "")
    foreach(_p BRIX_PCH_HEADERS COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS)
      get_target_property(_v ${_lib} ${_p})
      list(APPEND _key "${_p}=${_v}")
    endforeach()
    _brix_direct_links(_todo ${_lib} LINK_LIBRARIES)
    set(_usage "")
    set(_seen "")
    while(_todo)
      list(POP_FRONT _todo _t)
      if(_t IN_LIST _seen)
        continue()
      endif()
      list(APPEND _seen ${_t})
      foreach(_p INTERFACE_COMPILE_OPTIONS INTERFACE_COMPILE_DEFINITIONS)
        get_target_property(_v ${_t} ${_p})
        if(_v)
          list(APPEND _usage "${_t}:${_p}=${_v}")
        endif()
      endforeach()
      _brix_direct_links(_more ${_t} INTERFACE_LINK_LIBRARIES)
      list(APPEND _todo ${_more})
    endwhile()
    list(SORT _usage)
    string(MD5 _hash "${_key};${_usage}")
    # Every library it depends on, for the choice of the header's owner.
    _brix_direct_links(_todo ${_lib} LINK_LIBRARIES)
    set(_below "")
    while(_todo)
      list(POP_FRONT _todo _t)
      if(_t IN_LIST _below)
        continue()
      endif()
      list(APPEND _below ${_t})
      _brix_direct_links(_more ${_t} LINK_LIBRARIES)
      _brix_direct_links(_more2 ${_t} INTERFACE_LINK_LIBRARIES)
      list(APPEND _todo ${_more} ${_more2})
    endwhile()
    get_property(_owners GLOBAL PROPERTY BRIX_PCH_OWNERS_${_hash})
    set(_owner "")
    foreach(_o IN LISTS _owners)
      if(_o IN_LIST _below)
        set(_owner ${_o})
        break()
      endif()
    endforeach()
    if(_owner)
      target_precompile_headers(${_lib} REUSE_FROM ${_owner})
    else()
      get_target_property(_headers ${_lib} BRIX_PCH_HEADERS)
      target_precompile_headers(${_lib} PRIVATE ${_headers})
      set_property(GLOBAL APPEND PROPERTY BRIX_PCH_OWNERS_${_hash} ${_lib})
    endif()
  endforeach()
endfunction()

# brix_library(<name> [DEPS <targets>...] [TEST_DEPS <targets>...] [PCH <headers>...]
#              [TEST_PCH <headers>...])
# One static library per folder. The folder may have sub-folders (one per
# part of its subsystem); every *.cpp below it is a source, except those in a
# test/ folder, which go into one GoogleTest executable, and those in a bench/
# folder, which go into one Google Benchmark executable (built, never run by
# ctest). Headers are included from the repository roots libs/ and rc/src/.
# PCH names headers (<...> from the include roots) that many of the library's
# own batches include: they join its precompiled header, parsed once instead
# of once a batch.
# TEST_PCH names headers that most of the folder's test files include (paths
# relative to the folder, or <...> from the include roots): they join GoogleTest in the test executable's
# precompiled header, and the templates they instantiate are instantiated
# once there instead of in every test file.
function(brix_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;PCH;TEST_PCH" ${ARGN})
  set(_brix_has_deps FALSE)
  if(ARG_DEPS)
    set(_brix_has_deps TRUE)
  endif()
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(_srcs "")
  set(_tests "")
  set(_benches "")
  foreach(f ${_all})
    if(f MATCHES "(^|/)test/")
      list(APPEND _tests ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    elseif(f MATCHES "(^|/)bench/")
      list(APPEND _benches ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    elseif(NOT f MATCHES "(^|/)fuzz/")
      list(APPEND _srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endif()
  endforeach()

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
  if(_srcs AND BRIX_LIBRARY_OPTIMISE AND NOT name IN_LIST BRIX_UNOPTIMISED_LIBRARIES)
    target_compile_options(${name} PRIVATE ${BRIX_LIBRARY_OPTIMISE})
  endif()
  if(_srcs)
    brix_library_pch(${name} ${ARG_PCH})
    brix_unity(${name} ${BRIX_UNITY_BATCH})
  endif()

  if(_tests)
    add_executable(${name}_test ${_tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${ARG_TEST_DEPS}
      brix_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${name}_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
    # GoogleTest and GoogleMock are parsed once per test executable instead
    # of once per test file: about a fifth of a cold build.
    set(_pch "")
    foreach(h ${ARG_TEST_PCH})
      if(h MATCHES "^<")
        list(APPEND _pch ${h})
      else()
        list(APPEND _pch ${CMAKE_CURRENT_SOURCE_DIR}/${h})
      endif()
    endforeach()
    _brix_common_headers(_common ${name})
    brix_test_options(${name}_test)
    target_compile_definitions(${name}_test PRIVATE
      BRIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" BRIX_PYTHON3="/usr/bin/python3")
    # A test executable without headers of its own in the precompiled header
    # takes the one of the first such executable with the same standard
    # headers: the compile flags and definitions of all of them agree (a
    # definition added after this call must not be in the donor's header).
    if(_pch)
      target_precompile_headers(${name}_test PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${_common} ${_pch})
    else()
      string(MD5 _key "${_common}")
      get_property(_donor GLOBAL PROPERTY BRIX_TEST_PCH_${_key})
      if(_donor)
        target_precompile_headers(${name}_test REUSE_FROM ${_donor})
      else()
        target_precompile_headers(${name}_test PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${_common})
        set_property(GLOBAL PROPERTY BRIX_TEST_PCH_${_key} ${name}_test)
      endif()
    endif()
    # Parameterised cases are named by their index or name generator, never by
    # a dump of the parameter's bytes.
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      NO_PRETTY_TYPES NO_PRETTY_VALUES)
  endif()

  if(_benches AND BRIX_BENCHMARKS)
    add_executable(${name}_bench ${_benches})
    target_link_libraries(${name}_bench PRIVATE ${name} ${ARG_TEST_DEPS} benchmark::benchmark)
  endif()
endfunction()
