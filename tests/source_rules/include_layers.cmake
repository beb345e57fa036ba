# The layers include one way: bench and tests -> src -> qlx -> the kit stand-in (tools/rexglue),
# and the stand-in generated code (generated/) stands beside qlx: src includes it, it includes
# only itself and the kit, as the kit's code generator writes it. A generated body that took a
# host header would compute what it checks with the host's own code, so a fault the two share
# could not show. Lists every include that goes against the layers: quoted ones, and those in
# angle brackets that name a layer's folder (src/ is on the generated targets' include path too);
# other angle-bracket names are system headers. An include reached through the include path with
# a ".." part could name any layer behind a folder of another, so it is refused as it stands.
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

# The layer a project folder's name stands for ("rex", "qlx", "generated", a subsystem of src/),
# empty for another name.
function(layer_of_folder first out)
  set(_layer "")
  if(first STREQUAL "rex")
    set(_layer kit)
  elseif(first STREQUAL "qlx" OR first STREQUAL "generated")
    set(_layer ${first})
  elseif(first AND NOT first MATCHES "^\\.\\.?$" AND IS_DIRECTORY "${ROOT}/src/${first}")
    set(_layer src)
  endif()
  set(${out} "${_layer}" PARENT_SCOPE)
endfunction()

# The layer an include reaches from `file`, the way the compiler looks: a quoted one beside the
# file first, then by its first folder as the include paths give it. "dotdot" for one reached
# through the include path with a ".." part, "unknown" for a quoted one of no layer, empty for a
# system header.
function(layer_of_include file include quoted out)
  get_filename_component(_dir "${file}" DIRECTORY)
  if(quoted AND EXISTS "${_dir}/${include}")
    get_filename_component(_beside "${_dir}/${include}" ABSOLUTE)
    layer_of("${_beside}" _layer)
    set(${out} "${_layer}" PARENT_SCOPE)
    return()
  endif()
  set(_first "")
  if(include MATCHES "^([^/]+)/")
    set(_first "${CMAKE_MATCH_1}")
  endif()
  layer_of_folder("${_first}" _layer)
  if(NOT _layer AND quoted)
    set(_layer unknown)
  endif()
  if(include MATCHES "(^|/)\\.\\.(/|$)" AND (_layer OR _first STREQUAL ".."))
    set(_layer dotdot)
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
  file(STRINGS "${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(_include "${CMAKE_MATCH_1}")
      set(_quoted TRUE)
      set(_shown "\"${_include}\"")
    elseif(_line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      set(_include "${CMAKE_MATCH_1}")
      set(_quoted FALSE)
      set(_shown "<${_include}>")
    else()
      continue()
    endif()
    layer_of_include("${_file}" "${_include}" ${_quoted} _to)
    if(NOT _to)
      continue()
    elseif(_to STREQUAL "dotdot")
      string(APPEND _found "\n  ${_file} (${_from}) includes ${_shown} (a \"..\" part: name the header by its own folder)")
    elseif(NOT _to IN_LIST _allowed_${_from})
      string(APPEND _found "\n  ${_file} (${_from}) includes ${_shown} (${_to})")
    endif()
  endforeach()
endforeach()
if(_found)
  message(FATAL_ERROR "includes against the layers:${_found}")
endif()
message(STATUS "every include keeps to its layer")
