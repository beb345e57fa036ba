# The layers include one way: bench and tests -> src -> qlx -> the kit stand-in (tools/rexglue),
# and the stand-in generated code (generated/) stands beside qlx: src includes it, it includes
# only itself and the kit, as the kit's code generator writes it. A generated body that took a
# host header would compute what it checks with the host's own code, so a fault the two share
# could not show. Lists every quoted include that goes against the layers.
#
# -DROOT=<source tree>.
cmake_policy(SET CMP0057 NEW)

# The layer of a file of the tree, empty for one outside the four checked ones.
function(layer_of path out)
  file(RELATIVE_PATH _relative "${ROOT}" "${path}")
  set(_layer "")
  if(_relative MATCHES "^tools/rexglue/")
    set(_layer kit)
  elseif(_relative MATCHES "^qlx/")
    set(_layer qlx)
  elseif(_relative MATCHES "^generated/")
    set(_layer generated)
  elseif(_relative MATCHES "^src/")
    set(_layer src)
  endif()
  set(${out} "${_layer}" PARENT_SCOPE)
endfunction()

# The layer a quoted include reaches from `file`: beside the file first, then by its folder as
# the include paths give it ("rex/", "qlx/", "generated/", a subsystem of src/).
function(layer_of_include file include out)
  get_filename_component(_dir "${file}" DIRECTORY)
  if(EXISTS "${_dir}/${include}")
    get_filename_component(_beside "${_dir}/${include}" ABSOLUTE)
    layer_of("${_beside}" _layer)
  else()
    string(REGEX REPLACE "/.*" "" _first "${include}")
    if(_first STREQUAL "rex")
      set(_layer kit)
    elseif(_first STREQUAL "qlx" OR _first STREQUAL "generated")
      set(_layer ${_first})
    elseif(NOT _first STREQUAL include AND IS_DIRECTORY "${ROOT}/src/${_first}")
      set(_layer src)
    else()
      set(_layer unknown)
    endif()
  endif()
  set(${out} "${_layer}" PARENT_SCOPE)
endfunction()

set(_allowed_kit kit)
set(_allowed_qlx qlx kit)
set(_allowed_generated generated kit)
set(_allowed_src src generated qlx kit)

file(GLOB_RECURSE _sources
  ${ROOT}/src/*.cpp ${ROOT}/src/*.h ${ROOT}/qlx/*.cpp ${ROOT}/qlx/*.h
  ${ROOT}/tools/rexglue/*.cpp ${ROOT}/tools/rexglue/*.h ${ROOT}/generated/*.cpp ${ROOT}/generated/*.h)
set(_found "")
foreach(_file IN LISTS _sources)
  layer_of("${_file}" _from)
  if(NOT _from)
    continue()
  endif()
  file(STRINGS "${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" _include "${_line}")
    layer_of_include("${_file}" "${_include}" _to)
    if(NOT _to IN_LIST _allowed_${_from})
      string(APPEND _found "\n  ${_file} (${_from}) includes \"${_include}\" (${_to})")
    endif()
  endforeach()
endforeach()
if(_found)
  message(FATAL_ERROR "includes against the layers:${_found}")
endif()
message(STATUS "every include keeps to its layer")
