# The installation a user gets, and the release package made from it.
#
# The files beside the programs (corvane.toml, the header pictures, the licence text) are made
# in <build>/bin as well, so the build folder itself runs as an installation would.
# `cmake --install <build> --prefix DIR` lays out:
#   corvane_bundle corvane_cvn1 corvane_cvn1_gold corvane_cvn2 qlx-updater rexgpu-xenos.so
#   corvane.toml  assets/launcher/header-art-{cvn1,cvn1-gold,cvn2}.png
#   licenses/THIRD-PARTY-LICENSES.txt
# The kit's runtime is a static library linked into each program, so it is no file of its own.

set(CVN_PROGRAMS corvane_bundle corvane_cvn1 corvane_cvn1_gold corvane_cvn2 qlx-updater)
set(_bin ${CMAKE_BINARY_DIR}/bin)

# Header art: drawn by our own program at build time.
add_executable(cvn_make_header_art ${CMAKE_SOURCE_DIR}/tools/header_art/make_header_art.cpp)
target_link_libraries(cvn_make_header_art PRIVATE PkgConfig::IMGUI)
set_target_properties(cvn_make_header_art PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
set(CVN_HEADER_ART)
foreach(_game cvn1 cvn1-gold cvn2)
  list(APPEND CVN_HEADER_ART ${_bin}/assets/launcher/header-art-${_game}.png)
endforeach()
add_custom_command(OUTPUT ${CVN_HEADER_ART}
  COMMAND cvn_make_header_art ${_bin}/assets/launcher
  DEPENDS cvn_make_header_art
  COMMENT "Drawing the launcher's header art" VERBATIM)

# corvane.toml: every setting of the programs at its built-in value, from their flag registry.
add_executable(cvn_write_shipped_config ${CMAKE_SOURCE_DIR}/tools/shipped_config/write_shipped_config.cpp)
target_link_libraries(cvn_write_shipped_config PRIVATE cvn_app_whole)
set_target_properties(cvn_write_shipped_config PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
set(CVN_SHIPPED_CONFIG ${_bin}/corvane.toml)
add_custom_command(OUTPUT ${CVN_SHIPPED_CONFIG}
  COMMAND cvn_write_shipped_config ${CVN_SHIPPED_CONFIG}
  DEPENDS cvn_write_shipped_config
  COMMENT "Writing the shipped corvane.toml" VERBATIM)

# The licence text of every library the programs link, from the Debian copyright files.
# Titles hold no comma: the list reaches the script comma-separated.
set(CVN_THIRD_PARTY_LIBRARIES
  "SDL2|libsdl2-2.0-0"
  "Dear ImGui (with its SDL2 and OpenGL 3 backends)|libimgui-dev"
  "spdlog|libspdlog1.10"
  "fmt|libfmt9"
  "toml++|libtomlplusplus3"
  "libcurl|libcurl4"
  "OpenSSL (libcrypto and libssl)|libssl3"
  "zlib (in place of miniz)|zlib1g"
  "xxHash|libxxhash0"
  "libunwind|libunwind8"
  "stb (stb_image and stb_image_write)|libstb0"
  "Xlib|libx11-6"
  "OpenGL (libglvnd)|libgl1"
  "GCC runtime (libstdc++ and libgcc)|libstdc++6")
string(REPLACE ";" "," _libraries "${CVN_THIRD_PARTY_LIBRARIES}")
set(CVN_LICENSES ${_bin}/licenses/THIRD-PARTY-LICENSES.txt)
add_custom_command(OUTPUT ${CVN_LICENSES}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${CVN_LICENSES} -DLIBRARIES=${_libraries}
          -P ${CMAKE_SOURCE_DIR}/cmake/ThirdPartyLicenses.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/ThirdPartyLicenses.cmake
  COMMENT "Collecting the third-party licences" VERBATIM)

add_custom_target(cvn_installation_files ALL DEPENDS ${CVN_HEADER_ART} ${CVN_SHIPPED_CONFIG} ${CVN_LICENSES})

install(TARGETS ${CVN_PROGRAMS} RUNTIME DESTINATION .)
install(TARGETS rexgpu-xenos LIBRARY DESTINATION .)
install(FILES ${CVN_SHIPPED_CONFIG} DESTINATION .)
install(FILES ${CVN_HEADER_ART} DESTINATION assets/launcher)
install(FILES ${CVN_LICENSES} DESTINATION licenses)

# The release package: `cmake --build <build> --target cvn_package`.
set(CVN_PACKAGE_NAME Corvane-v${PROJECT_VERSION}-linux-x64)
set(CVN_PACKAGE ${CMAKE_BINARY_DIR}/package/${CVN_PACKAGE_NAME}.zip)
set(_package_inputs)
foreach(_target IN LISTS CVN_PROGRAMS ITEMS rexgpu-xenos)
  list(APPEND _package_inputs $<TARGET_FILE:${_target}>)
endforeach()
add_custom_command(OUTPUT ${CVN_PACKAGE} ${CMAKE_BINARY_DIR}/package/${CVN_PACKAGE_NAME}.sha256
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSTAGE=${CMAKE_BINARY_DIR}/package/stage
          -DPACKAGE=${CVN_PACKAGE} -P ${CMAKE_SOURCE_DIR}/cmake/ReleasePackage.cmake
  DEPENDS ${_package_inputs} ${CVN_HEADER_ART} ${CVN_SHIPPED_CONFIG} ${CVN_LICENSES}
          ${CMAKE_SOURCE_DIR}/cmake/ReleasePackage.cmake
  COMMENT "Writing ${CVN_PACKAGE_NAME}.zip and .sha256" VERBATIM)
add_custom_target(cvn_package DEPENDS ${CVN_PACKAGE} ${CVN_PROGRAMS} rexgpu-xenos cvn_installation_files)
