# 32-bit Windows, cross-compiled with Debian's MinGW-w64. The -posix compilers, so that std::thread
# and std::mutex exist; everything linked statically, so that the executables need no DLL beyond
# Windows' own. Executables built here run on this machine under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(WENDREL_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${WENDREL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WENDREL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${WENDREL_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${WENDREL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest and test discovery start every test executable through Wine.
find_program(WENDREL_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WENDREL_WINE})
