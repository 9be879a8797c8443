# SPDX-License-Identifier: MIT
# What `cmake --install` gives another project: the component's library with the platform
# libraries it stands on, their headers, and a package config for find_package(Wendrel).
include(CMakePackageConfigHelpers)

# Everything below is what a developer needs, and goes into the development package.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME dev)

# Each target is Wendrel::<name> both in this tree and for a consumer: the alias next to the
# target and the exported name are the same.
install(TARGETS wendrel wendrel_vcl wendrel_shell wendrel_win wendrel_ignore EXPORT WendrelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/wendrel)

# Only the public headers: a folder's top-level *.h. Private ones say so by name (*Private.h) or
# by folder (the class library's back ends vcl/qt and vcl/win32, the shell's linux/), and
# none of them is installed. A public header whose platforms' parts are in subfolders of those
# names (win/Windows.h: win/linux/Windows.h, win/win32/Windows.h) includes one of them; both go
# with it, so that everything it names is there. (The class library's win32/ is a back end.)
function(wendrel_install_headers folder destination)
  foreach(header ${ARGN})
    get_filename_component(name ${header} NAME)
    install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/wendrel/${destination})
    foreach(platform linux win32)
      set(part ${PROJECT_SOURCE_DIR}/${folder}/${platform}/${name})
      if(EXISTS ${part})
        install(FILES ${part} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/wendrel/${destination}/${platform})
      endif()
    endforeach()
  endforeach()
endfunction()
function(wendrel_install_public_headers folder destination)
  file(GLOB headers ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  list(FILTER headers EXCLUDE REGEX "Private\\.h$")
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/wendrel/${destination})
endfunction()
wendrel_install_public_headers(component .)
wendrel_install_public_headers(platform/vcl vcl)
file(GLOB WENDREL_WIN_HEADERS ${PROJECT_SOURCE_DIR}/platform/win/*.h)
list(FILTER WENDREL_WIN_HEADERS EXCLUDE REGEX "Private\\.h$")
wendrel_install_headers(platform/win win ${WENDREL_WIN_HEADERS})
# The shell's folder holds its service's own headers too: what a program includes is ShlObj.h.
wendrel_install_headers(platform/shell shell ${PROJECT_SOURCE_DIR}/platform/shell/ShlObj.h)
# What Windows' part of it includes besides.
install(FILES ${PROJECT_SOURCE_DIR}/platform/shell/win32/DesktopFolder.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/wendrel/shell/win32)

set(WENDREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Wendrel)
install(EXPORT WendrelTargets NAMESPACE Wendrel:: DESTINATION ${WENDREL_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/WendrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/WendrelConfig.cmake INSTALL_DESTINATION ${WENDREL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/WendrelConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
# With them the helper that builds a form's stored layout into a program.
install(FILES ${PROJECT_BINARY_DIR}/WendrelConfig.cmake ${PROJECT_BINARY_DIR}/WendrelConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/WendrelLayouts.cmake
        DESTINATION ${WENDREL_CMAKE_DIR})

# The programs' manual pages, compressed as manual pages are kept. Windows has no manual pages:
# there the install rules give the developer archive (WindowsSdk.cmake).
if(WIN32)
  return()
endif()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
foreach(page WendrelDemo wendrel-watch)
  set(wendrel_manpage ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/cmake/man/${page}.1
                  OUTPUT_FILE ${wendrel_manpage} COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/man/${page}.1)
  install(FILES ${wendrel_manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT demo)
endforeach()
