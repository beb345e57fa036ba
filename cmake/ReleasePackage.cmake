# Writes the release package: the installation laid out by `cmake --install` (stripped) as
# Corvane-v<version>-linux-x64.zip with the files at its root, and beside it the .sha256 file
# the update client downloads ("<digest>  <file name>", as sha256sum writes it).
#
#   cmake -DBUILD_DIR=<build tree> -DSTAGE=<folder> -DPACKAGE=<zip path> -P ReleasePackage.cmake
foreach(_required BUILD_DIR STAGE PACKAGE)
  if(NOT ${_required})
    message(FATAL_ERROR "ReleasePackage.cmake needs ${_required}")
  endif()
endforeach()

file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${STAGE}" --strip
                RESULT_VARIABLE _installed OUTPUT_QUIET)
if(NOT _installed EQUAL 0)
  message(FATAL_ERROR "Installing into ${STAGE} failed")
endif()

# The top-level names, so that every entry is a plain relative path without "./".
file(GLOB _top RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT _top)
get_filename_component(_folder "${PACKAGE}" DIRECTORY)
get_filename_component(_name "${PACKAGE}" NAME)
file(MAKE_DIRECTORY "${_folder}")
file(REMOVE "${PACKAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${PACKAGE}.tmp" --format=zip -- ${_top}
                WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE _zipped)
if(NOT _zipped EQUAL 0)
  message(FATAL_ERROR "Writing ${PACKAGE} failed")
endif()
file(RENAME "${PACKAGE}.tmp" "${PACKAGE}")

file(SHA256 "${PACKAGE}" _digest)
string(REGEX REPLACE "[.]zip$" ".sha256" _checksum "${PACKAGE}")
file(WRITE "${_checksum}" "${_digest}  ${_name}\n")
message(STATUS "Release package: ${PACKAGE}")
