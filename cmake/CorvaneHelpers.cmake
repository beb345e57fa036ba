include(GoogleTest)

set(CVN_TEST_TIMEOUT 120 CACHE STRING "Seconds a single test may take before ctest ends it")
# ctest gives every test a process of its own, which hides a test that passes only after (or
# fails only after) another left process-wide state behind. With this on, each test binary without
# a window also runs once as a whole, its tests in a shuffled order of a fixed seed
# (ctest -L whole_binary), with a temporary folder of its own that must be empty afterwards.
option(CVN_TEST_WHOLE_BINARIES "Also run each non-GUI test binary once as a whole, shuffled" OFF)
set(CVN_TEST_SHUFFLE_SEED 4242 CACHE STRING "Seed of the shuffled whole-binary runs (1 to 99999)")
# The ThreadSanitizer tree leaves the window tests out (their X servers, Mesa and the programs they
# drive are not instrumented) and need not build them.
option(CVN_TEST_GUI "Build the tests that open windows (label gui)" ON)

# A library that holds self-registering objects (flag registrars) must be linked
# whole, or the linker drops the registrars. Everyone links it through the
# interface target made here (<lib>_whole), so it is never linked both ways.
function(cvn_whole_archive_target lib)
  add_library(${lib}_whole INTERFACE)
  target_link_libraries(${lib}_whole INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
endfunction()

# One GoogleTest binary from the test files the globs name; none found, no binary.
# Usage: cvn_add_test_binary(NAME name GLOBS globs... [EXCLUDE globs...] LIBS libs...
#                             [LABELS labels...] [EXTRA_SOURCES files...]
#                             [NO_SANITIZER gtest patterns...] [PREFIX text]
#                             [SEAM_SOURCES globs...])
# PREFIX goes before each test's name in ctest: binaries built from the same test sources (one per
# game edition) would otherwise give ctest the same names twice, and it would run only one of them.
# A build without CVN_TEST_SEAMS leaves out the test files of SEAM_SOURCES (every test in them
# drives a seam); single tests that need one are inside #ifdef CVN_TEST_SEAMS in their file.
function(cvn_add_test_binary)
  cmake_parse_arguments(T "" "NAME;PREFIX;SERIAL_LOCK;SERIAL_TESTS"
    "GLOBS;EXCLUDE;LIBS;LABELS;EXTRA_SOURCES;NO_SANITIZER;SEAM_SOURCES"
    ${ARGN})
  if("gui" IN_LIST T_LABELS AND NOT CVN_TEST_GUI)
    return()
  endif()
  if(NOT CVN_TEST_SEAMS)
    list(APPEND T_EXCLUDE ${T_SEAM_SOURCES})
  endif()
  file(GLOB _sources CONFIGURE_DEPENDS ${T_GLOBS})
  foreach(_ex IN LISTS T_EXCLUDE)
    file(GLOB _drop CONFIGURE_DEPENDS ${_ex})
    if(_drop)
      list(REMOVE_ITEM _sources ${_drop})
    endif()
  endforeach()
  if(NOT _sources)
    return()
  endif()
  add_executable(${T_NAME} ${_sources} ${T_EXTRA_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE
    CVN_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    CVN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CVN_TEST_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/test-artifacts")
  # A hang fails fast and names its test (ctest's --timeout does not override this).
  set(_prefix)
  if(T_PREFIX)
    set(_prefix TEST_PREFIX ${T_PREFIX})
  endif()
  set(_props PROPERTIES TIMEOUT ${CVN_TEST_TIMEOUT})
  # The discovery flattens its properties into one list, so a second label would be read as a
  # property name: the labels are set by a file of our own that ctest reads after the discovered
  # tests, from the lists the discovery leaves.
  set(_label_file "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake")
  file(WRITE "${_label_file}"
    "foreach(_cvn_test IN LISTS ${T_NAME}_TESTS)\n"
    "  set_tests_properties(\"\${_cvn_test}\" PROPERTIES LABELS \"${T_LABELS}\")\n"
    "endforeach()\n"
    "foreach(_cvn_test IN LISTS ${T_NAME}_NO_SANITIZER_TESTS)\n"
    "  set_tests_properties(\"\${_cvn_test}\" PROPERTIES LABELS \"${T_LABELS};no_sanitizer\")\n"
    "endforeach()\n")
  # Tests matching SERIAL_TESTS (a regular expression) hold the resource SERIAL_LOCK while they
  # run: ctest runs no two holders of one lock at the same time, so tests that each unpack the
  # whole release package never pile their copies up on a small disk.
  if(T_SERIAL_LOCK)
    file(APPEND "${_label_file}"
      "foreach(_cvn_test IN LISTS ${T_NAME}_TESTS ${T_NAME}_NO_SANITIZER_TESTS)\n"
      "  if(_cvn_test MATCHES \"${T_SERIAL_TESTS}\")\n"
      "    set_tests_properties(\"\${_cvn_test}\" PROPERTIES RESOURCE_LOCK ${T_SERIAL_LOCK})\n"
      "  endif()\n"
      "endforeach()\n")
  endif()
  # A real window renders with Mesa's software rasteriser, which takes several cores: ctest counts
  # each window test as three of its -j slots, so parallel runs do not starve their frames.
  if("gui" IN_LIST T_LABELS)
    list(APPEND _props PROCESSORS 3)
  elseif(CVN_TEST_WHOLE_BINARIES)
    add_test(NAME whole_binary.${T_NAME}
      COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${T_NAME}> -DSEED=${CVN_TEST_SHUFFLE_SEED}
        -DTEMP=${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_tmp -DTIMEOUT=880
        -P ${CMAKE_SOURCE_DIR}/cmake/RunLeavingNoTemporaryFiles.cmake
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(whole_binary.${T_NAME} PROPERTIES LABELS "whole_binary;${T_LABELS}"
      TIMEOUT 900)
  endif()
  if(NOT T_NO_SANITIZER)
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${_prefix}
      TEST_LIST ${T_NAME}_TESTS ${_props})
  else()
    # The tests NO_SANITIZER names (gtest patterns) carry the label no_sanitizer as well.
    list(JOIN T_NO_SANITIZER ":" _filter)
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${_prefix} TEST_FILTER "-${_filter}"
      TEST_LIST ${T_NAME}_TESTS ${_props})
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${_prefix} TEST_FILTER "${_filter}"
      TEST_LIST ${T_NAME}_NO_SANITIZER_TESTS ${_props})
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_label_file}")
endfunction()
