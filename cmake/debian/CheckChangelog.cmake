# SPDX-License-Identifier: MIT
# Run by CPack before it builds the packages: the changelog they carry must have an entry for the
# version they are built as, or a new version would ship the old version's notes.
set(changelog ${CMAKE_CURRENT_LIST_DIR}/changelog)
file(STRINGS ${changelog} first_line LIMIT_COUNT 1)
if(NOT first_line MATCHES "^wendrel \\(([^)]+)\\) ")
  message(FATAL_ERROR "${changelog} does not begin with a changelog entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "${changelog} has no entry for version ${CPACK_PACKAGE_VERSION} "
                      "(its latest is ${CMAKE_MATCH_1}): add one")
endif()
