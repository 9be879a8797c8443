# The program as a 32-bit Windows executable: the window's resources as Windows resources, the
# program's manifest and version information, and a release archive.
include(${PROJECT_SOURCE_DIR}/cmake/WindowsResources.cmake)
set(WENDREL_DEMO_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/WendrelDemo.manifest)
configure_file(WendrelDemo.manifest ${WENDREL_DEMO_MANIFEST} @ONLY)
configure_file(WendrelDemo.rc.in ${CMAKE_CURRENT_BINARY_DIR}/WendrelDemo.rc @ONLY)
configure_file(WendrelMain.rc.in ${CMAKE_CURRENT_BINARY_DIR}/WendrelMain.rc @ONLY)
# Programs other than the demo that show the window (its tests) take the same manifest, so their
# strings are UTF-8 and their controls the same.
set(WENDREL_DEMO_MANIFEST ${WENDREL_DEMO_MANIFEST} PARENT_SCOPE)

add_library(wendrel_demo_main OBJECT WendrelMain.cpp WendrelMain.h
            ${CMAKE_CURRENT_BINARY_DIR}/WendrelMain.rc)
target_include_directories(wendrel_demo_main PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(wendrel_demo_main PUBLIC wendrel)
set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/WendrelMain.rc APPEND PROPERTY OBJECT_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/WendrelMain.layout ${CMAKE_CURRENT_SOURCE_DIR}/icon/application.ico)

add_executable(WendrelDemo WIN32 WendrelDemo.cpp ${CMAKE_CURRENT_BINARY_DIR}/WendrelDemo.rc)
target_link_libraries(WendrelDemo PRIVATE wendrel_demo_main)
set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/WendrelDemo.rc APPEND PROPERTY OBJECT_DEPENDS
             ${WENDREL_DEMO_MANIFEST})

# make windows-zip (and every Windows build): the programs and a short README for Windows users in
# one archive, with its SHA-256 checksum beside it (sha256sum -c takes the file as it is; on
# Windows, certutil -hashfile FILE SHA256 gives the same digest). Each program in the list goes in
# stripped of every symbol: a user runs it, nobody debugs it from there.
set(WENDREL_ZIP_PROGRAMS WendrelDemo wendrel-watch)
set(WENDREL_ZIP_NAME WendrelDemo-${PROJECT_VERSION}-win32)
set(WENDREL_ZIP_STAGE ${CMAKE_CURRENT_BINARY_DIR}/${WENDREL_ZIP_NAME})
set(WENDREL_ZIP ${CMAKE_BINARY_DIR}/${WENDREL_ZIP_NAME}.zip)
# With Windows' line endings, which every Notepad shows as lines (before Windows 10 version 1809
# it shows a file of bare line feeds as one line).
configure_file(README-Windows.txt ${CMAKE_CURRENT_BINARY_DIR}/README-Windows.txt @ONLY NEWLINE_STYLE CRLF)
# The licence goes with the programs, as its terms ask.
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
set(zip_copies)
# The entries named one by one, in one order: a folder's listing has none of its own.
set(zip_entries ${WENDREL_ZIP_NAME}/README.txt ${WENDREL_ZIP_NAME}/LICENSE.txt)
foreach(program ${WENDREL_ZIP_PROGRAMS})
  # The strip tool writes a time into the header it makes anew: the archive's.
  list(APPEND zip_copies COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${WENDREL_ZIP_EPOCH}
       ${CMAKE_STRIP} --strip-all -o ${WENDREL_ZIP_STAGE}/$<TARGET_FILE_NAME:${program}>
       $<TARGET_FILE:${program}>)
  list(APPEND zip_entries ${WENDREL_ZIP_NAME}/$<TARGET_FILE_NAME:${program}>)
endforeach()
add_custom_command(
  OUTPUT ${WENDREL_ZIP} ${WENDREL_ZIP}.sha256
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${WENDREL_ZIP_STAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WENDREL_ZIP_STAGE}
  ${zip_copies}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_BINARY_DIR}/README-Windows.txt ${WENDREL_ZIP_STAGE}/README.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt ${WENDREL_ZIP_STAGE}/LICENSE.txt
  COMMAND ${WENDREL_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/WindowsZip.py ${WENDREL_ZIP}
          ${CMAKE_CURRENT_BINARY_DIR} ${WENDREL_ZIP_EPOCH} ${zip_entries}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR} ${CMAKE_COMMAND} -E sha256sum ${WENDREL_ZIP_NAME}.zip
          > ${WENDREL_ZIP}.sha256
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  DEPENDS ${WENDREL_ZIP_PROGRAMS} ${CMAKE_CURRENT_BINARY_DIR}/README-Windows.txt
          ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt ${PROJECT_SOURCE_DIR}/cmake/WindowsZip.py
  COMMENT "Packing ${WENDREL_ZIP_NAME}.zip")
# Built with everything else, so that the release's tests check the archive that the build gives.
add_custom_target(windows-zip ALL DEPENDS ${WENDREL_ZIP} ${WENDREL_ZIP}.sha256)
set(WENDREL_ZIP ${WENDREL_ZIP} PARENT_SCOPE)
