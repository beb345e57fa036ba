# Runs a test binary as a whole, shuffled, with a temporary folder of its own (TMPDIR), and fails
# when the binary fails or leaves anything in that folder: nothing a test makes may outlive it.
# cmake -DBINARY=... -DSEED=... -DTEMP=... -DTIMEOUT=... -P RunLeavingNoTemporaryFiles.cmake
file(REMOVE_RECURSE "${TEMP}")
file(MAKE_DIRECTORY "${TEMP}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "TMPDIR=${TEMP}" "${BINARY}" --gtest_shuffle "--gtest_random_seed=${SEED}"
  TIMEOUT ${TIMEOUT}
  RESULT_VARIABLE result)
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${TEMP}" "${TEMP}/*")
file(REMOVE_RECURSE "${TEMP}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${BINARY} ended with ${result}")
endif()
if(left)
  list(JOIN left ", " left_text)
  message(FATAL_ERROR "The tests left this in their temporary folder: ${left_text}")
endif()
