# Builds licenses/THIRD-PARTY-LICENSES.txt from the Debian packages' copyright files, so the text
# shipped is the one of the libraries the programs were linked against on this machine. Every
# licence a copyright file only points to (/usr/share/common-licenses/...) is appended once.
#
#   cmake -DOUTPUT=<file> -DLIBRARIES=<title|package,...> -P ThirdPartyLicenses.cmake
if(NOT OUTPUT OR NOT LIBRARIES)
  message(FATAL_ERROR "ThirdPartyLicenses.cmake needs OUTPUT and LIBRARIES")
endif()

string(REPLACE "," ";" LIBRARIES "${LIBRARIES}")
set(_rule "================================================================================")
string(CONCAT _text
  "Third-party licences\n\n"
  "The Corvane programs are linked against the libraries below. Each section holds the\n"
  "copyright and licence statement of the Debian package the library came from; licences those\n"
  "statements refer to by file name follow at the end.\n")
set(_referenced "")
foreach(_library IN LISTS LIBRARIES)
  string(REPLACE "|" ";" _parts "${_library}")
  list(GET _parts 0 _title)
  list(GET _parts 1 _package)
  set(_copyright "/usr/share/doc/${_package}/copyright")
  if(NOT EXISTS "${_copyright}")
    message(FATAL_ERROR "No copyright file for ${_title}: ${_copyright} is missing (is ${_package} installed?)")
  endif()
  file(READ "${_copyright}" _statement)
  string(APPEND _text "\n${_rule}\n${_title} (Debian package ${_package})\n${_rule}\n\n${_statement}")
  string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+-]+" _mentions "${_statement}")
  foreach(_mention IN LISTS _mentions)
    string(REGEX REPLACE "[.]$" "" _mention "${_mention}")
    list(APPEND _referenced "${_mention}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _referenced)
list(SORT _referenced)
foreach(_licence IN LISTS _referenced)
  if(EXISTS "${_licence}" AND NOT IS_DIRECTORY "${_licence}")
    get_filename_component(_name "${_licence}" NAME)
    file(READ "${_licence}" _body)
    string(APPEND _text "\n${_rule}\nLicence text ${_name} (${_licence})\n${_rule}\n\n${_body}")
  endif()
endforeach()
file(WRITE "${OUTPUT}.tmp" "${_text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
