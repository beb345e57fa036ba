# A thread started past rex::threading::StartThread has no alternate signal stack, so a stack
# overflow on it ends the program without a crash report. Lists every such start in the program
# sources (tests may start threads as they like).
file(GLOB_RECURSE _sources
  ${ROOT}/src/*.cpp ${ROOT}/src/*.h ${ROOT}/qlx/*.cpp ${ROOT}/qlx/*.h
  ${ROOT}/tools/rexglue/*.cpp ${ROOT}/tools/rexglue/*.h ${ROOT}/generated/*.cpp ${ROOT}/generated/*.h)
set(_start "std::j?thread[ \t]*[({]|std::j?thread[ \t]+[A-Za-z_][A-Za-z_0-9]*[ \t]*[({]|pthread_create|std::async")
set(_found "")
foreach(_file IN LISTS _sources)
  if(_file MATCHES "/rex/thread_start\\.h$")
    continue()
  endif()
  file(STRINGS ${_file} _lines REGEX "${_start}")
  foreach(_line IN LISTS _lines)
    string(APPEND _found "\n  ${_file}: ${_line}")
  endforeach()
endforeach()
if(_found)
  message(FATAL_ERROR "threads started without rex::threading::StartThread:${_found}")
endif()
message(STATUS "every thread starts through rex::threading::StartThread")
