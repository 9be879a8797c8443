# SPDX-License-Identifier: MIT
# CMake's toolchain file for a 32-bit Windows program on the Wendrel developer archive, whose
# folder this file is in: MinGW-w64's i686 compilers for POSIX threads, which the archive's
# libraries were built with (Debian and Ubuntu: g++-mingw-w64-i686-posix).
#   cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE=<this folder>/i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(WENDREL_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${WENDREL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WENDREL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${WENDREL_MINGW_TRIPLET}-windres)

# Libraries, headers and packages for Windows only: the compilers' own and the archive's, so that
# find_package(Wendrel) finds it with nothing more said.
set(CMAKE_FIND_ROOT_PATH /usr/${WENDREL_MINGW_TRIPLET} ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked in, the compilers' run-time libraries too, so that the program needs no DLL
# beyond Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
