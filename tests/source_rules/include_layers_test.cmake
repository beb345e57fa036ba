# The layer rule run on a small tree of its own: it names each include that goes against the
# layers, and only those.
execute_process(
  COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE} -P ${RULE}
  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
if(_result EQUAL 0)
  message(FATAL_ERROR "the rule passed a tree that breaks it:\n${_output}")
endif()
set(_refused
  "src/hooks/host_hook.h (src) includes \"fixtures/disc.h\" (unknown)"
  "generated/game/frame.h (generated) includes \"hooks/host_hook.h\" (src)"
  "generated/game/frame.h (generated) includes <core/table.h> (src)"
  "generated/game/frame.h (generated) includes \"generated/../src/core/table.h\" (a \"..\" part"
  "qlx/widget.h (qlx) includes \"core/table.h\" (src)"
  "tools/rexglue/rex/ppc.h (kit) includes \"qlx/widget.h\" (qlx)")
set(_missing "")
foreach(_line IN LISTS _refused)
  string(FIND "${_output}" "${FIXTURE}/${_line}" _at)
  if(_at EQUAL -1)
    string(APPEND _missing "\n  ${_line}")
  endif()
endforeach()
string(REGEX MATCHALL "\\) includes [\"<]" _all "${_output}")
list(LENGTH _all _count)
list(LENGTH _refused _expected)
if(_missing OR NOT _count EQUAL _expected)
  message(FATAL_ERROR "expected the rule to refuse exactly:${_missing}\n(${_count} refused)\n${_output}")
endif()
message(STATUS "the layer rule refuses the fixture's ${_count} includes against the layers")
