# Builds the program for 64-bit Windows with MinGW-w64 on a Linux host. wine, where it is
# installed, is the emulator that runs the result here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

find_program(RANGED_FOR_MINGW_CXX x86_64-w64-mingw32-g++)
if(NOT RANGED_FOR_MINGW_CXX)
    message(FATAL_ERROR
        "x86_64-w64-mingw32-g++ not found: install Debian's package g++-mingw-w64-x86-64")
endif()
set(CMAKE_CXX_COMPILER ${RANGED_FOR_MINGW_CXX})

# The C++ runtime goes inside the .exe, so that it runs where Windows' own DLLs are all there is.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(RANGED_FOR_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(RANGED_FOR_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${RANGED_FOR_WINE})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# What the test suite checks the .exe against: every DLL it imports is one of Windows' own.
set(RANGED_FOR_LIBRARIES_ALLOWED "^(kernel32|msvcrt|ucrtbase|api-ms-win-.*)\\.dll$")
