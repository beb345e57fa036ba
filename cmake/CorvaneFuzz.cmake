# libFuzzer targets over the readers of outside input. libFuzzer needs clang, so each target is
# compiled by clang++ straight from its sources beside the g++ build; without a working clang++
# and its libFuzzer runtime the ctest entries report themselves skipped.
set(CVN_FUZZ_FLAGS -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
# The fuzzers carry their own sanitizers: a sanitizer build leaves them to the ordinary one.
option(CVN_FUZZ "Build the fuzz targets" ON)
find_program(CVN_FUZZ_CLANGXX NAMES clang++-14 clang++)

set(CVN_FUZZ_USABLE FALSE)
if(CVN_FUZZ AND CVN_FUZZ_CLANGXX)
  set(_probe ${CMAKE_BINARY_DIR}/fuzz_probe.cpp)
  file(WRITE ${_probe}
    "#include <cstddef>\n#include <cstdint>\n#include <span>\n"
    "extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(
    COMMAND ${CVN_FUZZ_CLANGXX} ${CVN_FUZZ_FLAGS} ${_probe} -o ${CMAKE_BINARY_DIR}/fuzz_probe
    RESULT_VARIABLE _probe_result OUTPUT_QUIET ERROR_QUIET)
  if(_probe_result EQUAL 0)
    set(CVN_FUZZ_USABLE TRUE)
  else()
    message(STATUS "clang++ with libFuzzer not usable: the fuzz tests will be skipped")
  endif()
endif()

# cvn_add_fuzzer(TARGET name SOURCES files... [DEPENDS files...] [INCLUDES dirs...] [LINK flags...]
#                RUNS n MAX_LEN n [DICT file] CORPUS dirs... [SEEDS_TARGET target])
# Builds <build>/bin/<name> and adds the ctest entry <name>_smoke, a bounded run on a fresh
# working corpus seeded from the given folders (the source tree is never written).
function(cvn_add_fuzzer)
  cmake_parse_arguments(F "" "TARGET;RUNS;MAX_LEN;DICT;SEEDS_TARGET"
    "SOURCES;DEPENDS;INCLUDES;LINK;CORPUS" ${ARGN})
  set(_bin ${CMAKE_BINARY_DIR}/bin/${F_TARGET})
  set(_fuzzer_arg "")
  if(CVN_FUZZ_USABLE)
    set(_includes)
    foreach(_dir IN LISTS F_INCLUDES)
      list(APPEND _includes -I${_dir})
    endforeach()
    add_custom_command(OUTPUT ${_bin}
      COMMAND ${CVN_FUZZ_CLANGXX} ${CVN_FUZZ_FLAGS} ${_includes} ${F_SOURCES} ${F_LINK} -o ${_bin}
      DEPENDS ${F_SOURCES} ${F_DEPENDS}
      COMMENT "Building the fuzzer ${F_TARGET} with clang++ (libFuzzer, ASan, UBSan)"
      VERBATIM)
    add_custom_target(${F_TARGET} ALL DEPENDS ${_bin})
    if(F_SEEDS_TARGET)
      add_dependencies(${F_TARGET} ${F_SEEDS_TARGET})
    endif()
    set(_fuzzer_arg ${_bin})
  endif()
  add_test(NAME ${F_TARGET}_smoke
    COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/run_fuzzer.sh "${_fuzzer_arg}"
      ${CMAKE_CURRENT_BINARY_DIR}/${F_TARGET}_work ${F_RUNS} ${F_MAX_LEN} "${F_DICT}" ${F_CORPUS})
  set_tests_properties(${F_TARGET}_smoke PROPERTIES SKIP_RETURN_CODE 200 LABELS fuzz TIMEOUT 240)
endfunction()

# cvn_add_fuzz_seeds(PROGRAM name SOURCE file OUTPUT dir FILES_TARGET name)
# A program linked with the fixture writers that writes the seed corpora into `dir` at build
# time, and the target that runs it (hand it to cvn_add_fuzzer as SEEDS_TARGET).
function(cvn_add_fuzz_seeds)
  cmake_parse_arguments(S "" "PROGRAM;SOURCE;OUTPUT;FILES_TARGET" "" ${ARGN})
  add_executable(${S_PROGRAM} ${S_SOURCE})
  target_link_libraries(${S_PROGRAM} PRIVATE cvn_fixtures)
  add_custom_command(OUTPUT ${S_OUTPUT}/done
    COMMAND ${S_PROGRAM} ${S_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E touch ${S_OUTPUT}/done
    DEPENDS ${S_PROGRAM}
    VERBATIM)
  add_custom_target(${S_FILES_TARGET} ALL DEPENDS ${S_OUTPUT}/done)
endfunction()
