# Cross-building for 64-bit Windows from Linux with the mingw-w64 toolchain (Debian package
# g++-mingw-w64-x86-64-posix). The programs are linked statically, so the one file needs no DLL
# beyond the system's. Built programs run under wine (Debian package wine64) with a wine prefix of
# their own inside the build directory, so that the tests can run where they were built.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARVEN_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${TARVEN_MINGW_TRIPLE}-g++-posix ${TARVEN_MINGW_TRIPLE}-g++
             REQUIRED)
# C only for GoogleTest's own project, built from source for the tests.
find_program(CMAKE_C_COMPILER NAMES ${TARVEN_MINGW_TRIPLE}-gcc-posix ${TARVEN_MINGW_TRIPLE}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${TARVEN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TARVEN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and the thread library go into the program itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(TARVEN_WINE NAMES wine wine64 PATHS /usr/lib/wine)
  find_program(TARVEN_WINESERVER NAMES wineserver wineserver64 PATHS /usr/lib/wine)
  if(TARVEN_WINE)
    set(TARVEN_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_COMMAND} -E env WINEPREFIX=${TARVEN_WINE_PREFIX} WINEDEBUG=-all ${TARVEN_WINE})
  endif()
endif()
