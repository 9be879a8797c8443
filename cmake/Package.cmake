# SPDX-License-Identifier: MIT
# Debian packages from the install rules: `wendrel-demo` (the program, its menu entry and icons)
# and `libwendrel-dev` (the libraries, headers and CMake package files). `make package` builds
# them from a Release build configured with the prefix /usr, so that the libraries land in the
# multiarch directory that GNUInstallDirs picks for that prefix.

# The maintainer is the copyright's holder (LICENSE, debian/copyright), at the address its commits
# carry. The packages name no homepage and no bug address: the project has neither.
set(WENDREL_PACKAGE_MAINTAINER
    "Seed a91f2124 maintainers <maintainers@users.noreply.c-seed-a91f2124.example>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wendrel)
set(CPACK_PACKAGE_VENDOR "Seed a91f2124 maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${WENDREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${WENDREL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The menu entry's install rule writes the prefix into the entry: with a staging DESTDIR that
# prefix is /usr, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL demo dev)

set(CPACK_DEBIAN_DEMO_PACKAGE_NAME wendrel-demo)
set(CPACK_DEBIAN_DEMO_PACKAGE_SECTION utils)
# Qt finds its display plugins at run time, so nothing in the binary asks for them; without one
# the program cannot open its window.
set(CPACK_DEBIAN_DEMO_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_DEMO_DESCRIPTION "folder watch demonstration program and command
A desktop program that watches one folder, optionally with all of its
subfolders, and adds a time-stamped line to its log for every change
made in it. Type the folder or pick it in the folder browser, tick
Active and touch a file.
.
The command wendrel-watch prints every change in a folder, its kind and
paths, as text or JSON, for scripts and terminals; it needs no display.
.
Both show the Wendrel folder watch component at work.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libwendrel-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The CMake package looks these up for whoever links the component (Qt's own looks for
# xkbcommon's).
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "qt6-base-dev, libxkbcommon-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION "folder watch component (development files)
Wendrel is a non-visual C++ component that watches one folder,
optionally with all of its subfolders, and raises an event for every
change made in it, together with the small class library and shell
services it is written against (built on Qt 6 Widgets and inotify).
.
This package holds the static libraries, the headers and the CMake
package files: find_package(Wendrel) and link Wendrel::wendrel.")

# What Debian asks of every package: its copyright and its changelog under /usr/share/doc. Only
# the packages install them; a plain `cmake --install` leaves them out.
set(wendrel_changelog ${PROJECT_BINARY_DIR}/debian/changelog.gz)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/debian)
execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
                OUTPUT_FILE ${wendrel_changelog} COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/CheckChangelog.cmake)
foreach(component demo dev)
  string(TOUPPER ${component} upper)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${wendrel_changelog}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
