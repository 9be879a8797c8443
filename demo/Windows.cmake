# The program as a 32-bit Windows executable: the window's resources as Windows resources, the
# program's manifest and version information, and a release archive.
string(REPLACE "." "," WENDREL_VERSION_COMMAS "${PROJECT_VERSION}.0")
set(WENDREL_VERSION_QUAD "${PROJECT_VERSION}.0")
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

# make windows-zip: the executables and a short README for Windows users, in one archive.
set(WENDREL_ZIP_NAME WendrelDemo-${PROJECT_VERSION}-win32)
set(WENDREL_ZIP_STAGE ${CMAKE_CURRENT_BINARY_DIR}/${WENDREL_ZIP_NAME})
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/${WENDREL_ZIP_NAME}.zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${WENDREL_ZIP_STAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WENDREL_ZIP_STAGE}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:WendrelDemo> ${WENDREL_ZIP_STAGE}/
  # What users download needs no debugging information.
  COMMAND ${CMAKE_STRIP} --strip-debug ${WENDREL_ZIP_STAGE}/WendrelDemo.exe
  # The command-line watch beside it (watch/).
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:wendrel-watch> ${WENDREL_ZIP_STAGE}/
  COMMAND ${CMAKE_STRIP} --strip-debug ${WENDREL_ZIP_STAGE}/wendrel-watch.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/README-Windows.txt ${WENDREL_ZIP_STAGE}/README.txt
  COMMAND ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/${WENDREL_ZIP_NAME}.zip --format=zip ${WENDREL_ZIP_NAME}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  DEPENDS WendrelDemo wendrel-watch ${CMAKE_CURRENT_SOURCE_DIR}/README-Windows.txt
  COMMENT "Packing ${WENDREL_ZIP_NAME}.zip")
add_custom_target(windows-zip DEPENDS ${CMAKE_BINARY_DIR}/${WENDREL_ZIP_NAME}.zip)
