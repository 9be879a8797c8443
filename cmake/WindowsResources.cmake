# What the Windows programs' version information shares: the version in the forms a version
# resource and a manifest take, and the copyright line and holder as LICENSE has them, so that no
# program names another holder or year than the licence does.
string(REPLACE "." "," WENDREL_VERSION_COMMAS "${PROJECT_VERSION}.0")
set(WENDREL_VERSION_QUAD "${PROJECT_VERSION}.0")
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE wendrel_copyright REGEX "^Copyright \\(c\\) " LIMIT_COUNT 1)
if(NOT wendrel_copyright MATCHES "^Copyright \\(c\\) ([0-9, -]+) (.+)$")
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) YEARS HOLDER'")
endif()
set(WENDREL_COPYRIGHT "${wendrel_copyright}")
set(WENDREL_COPYRIGHT_HOLDER "${CMAKE_MATCH_2}")
# The icon every program of the release shows in the system's file views.
set(WENDREL_WINDOWS_ICON ${PROJECT_SOURCE_DIR}/demo/icon/application.ico)
