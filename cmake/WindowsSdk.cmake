# SPDX-License-Identifier: MIT
# make windows-sdk (and every Windows build): the developer archive beside the release archive.
# What the install rules give (headers, static libraries, the CMake package), a toolchain file for
# the compilers they were built with, the licence, and a README.txt with the main README's example
# program and how to build it, in build/win32/WendrelSDK-<version>-win32.zip and its .sha256.
set(WENDREL_SDK_NAME WendrelSDK-${PROJECT_VERSION}-win32)
set(WENDREL_SDK_ZIP ${CMAKE_BINARY_DIR}/${WENDREL_SDK_NAME}.zip)
set(sdk_dir ${CMAKE_BINARY_DIR}/windows-sdk)

# The example's three files exactly as the main README shows them: each is the code block after
# the line that names it (`main.cpp`:) in its section "Use the component in your own program",
# set in by six spaces (blank lines stay blank).
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
string(FIND "${readme}" "\n## Use the component in your own program\n" start)
if(start LESS 0)
  message(FATAL_ERROR "README.md has no section \"Use the component in your own program\"")
endif()
string(SUBSTRING "${readme}" ${start} -1 section)
string(SUBSTRING "${section}" 1 -1 rest)
string(FIND "${rest}" "\n## " end)
if(end GREATER_EQUAL 0)
  string(SUBSTRING "${section}" 0 ${end} section)
endif()
foreach(file CMakeLists.txt TWatchForm.layout main.cpp)
  string(FIND "${section}" "`${file}`:\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "README.md's example names no ${file}")
  endif()
  string(SUBSTRING "${section}" ${at} -1 block)
  string(FIND "${block}" "\n```" open)
  string(SUBSTRING "${block}" ${open} -1 block)
  string(SUBSTRING "${block}" 1 -1 block)
  string(FIND "${block}" "\n" open)
  math(EXPR open "${open} + 1")
  string(SUBSTRING "${block}" ${open} -1 block)
  string(FIND "${block}" "\n```" close)
  string(SUBSTRING "${block}" 0 ${close} block)
  string(REGEX REPLACE "\n([^\n])" "\n      \\1" block "\n${block}")
  string(SUBSTRING "${block}" 1 -1 block)
  # configure_file's NEWLINE_STYLE ends the template's lines, not those inside a value.
  string(REPLACE "\n" "\r\n" block "${block}")
  string(MAKE_C_IDENTIFIER "${file}" id)
  string(TOUPPER "WENDREL_SDK_${id}" id)
  set(${id} "${block}")
endforeach()
# In Windows' line endings, which every Notepad shows as lines, as the release's README.txt.
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows-sdk/README.txt.in ${sdk_dir}/README.txt @ONLY
               NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${sdk_dir}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)

# Packed as the release archive is, into the same bytes every time. Packed again when a header or
# the install rules change, not only the libraries.
file(GLOB_RECURSE wendrel_sdk_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/component/*.h
     ${PROJECT_SOURCE_DIR}/platform/*.h)
add_custom_command(
  OUTPUT ${WENDREL_SDK_ZIP} ${WENDREL_SDK_ZIP}.sha256
  COMMAND ${CMAKE_COMMAND} -D BINARY_DIR=${CMAKE_BINARY_DIR} -D SDK_DIR=${sdk_dir}
          -D NAME=${WENDREL_SDK_NAME} -D ARCHIVE=${WENDREL_SDK_ZIP} -D STRIP=${CMAKE_STRIP}
          -D TOOLCHAIN=${PROJECT_SOURCE_DIR}/cmake/windows-sdk/i686-w64-mingw32.cmake -D PYTHON=${WENDREL_PYTHON3}
          -D ZIP=${PROJECT_SOURCE_DIR}/cmake/WindowsZip.py -D EPOCH=${WENDREL_ZIP_EPOCH}
          -P ${PROJECT_SOURCE_DIR}/cmake/windows-sdk/Pack.cmake
  DEPENDS wendrel wendrel_vcl wendrel_win wendrel_ignore ${sdk_dir}/README.txt ${sdk_dir}/LICENSE.txt
          ${PROJECT_SOURCE_DIR}/cmake/windows-sdk/i686-w64-mingw32.cmake
          ${PROJECT_SOURCE_DIR}/cmake/windows-sdk/Pack.cmake ${PROJECT_SOURCE_DIR}/cmake/WindowsZip.py
          ${PROJECT_SOURCE_DIR}/cmake/WendrelLayouts.cmake ${PROJECT_SOURCE_DIR}/cmake/Install.cmake
          ${wendrel_sdk_headers}
          ${PROJECT_BINARY_DIR}/WendrelConfig.cmake ${PROJECT_BINARY_DIR}/WendrelConfigVersion.cmake
  COMMENT "Packing ${WENDREL_SDK_NAME}.zip")
# Built with everything else, as the release archive is, so that its test checks what the build
# gives.
add_custom_target(windows-sdk ALL DEPENDS ${WENDREL_SDK_ZIP} ${WENDREL_SDK_ZIP}.sha256)
