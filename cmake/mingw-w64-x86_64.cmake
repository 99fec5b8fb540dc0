# Builds for 64-bit Windows with MinGW-w64 on a Linux host. wine, where it is installed, is the
# emulator that runs the result here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The compilers of the POSIX thread model: with the default (win32) model, GCC 12's library has
# no std::mutex, which GoogleTest needs. Debian's g++-mingw-w64-x86-64 brings both models. The C
# compiler is for GoogleTest's build, which enables C as well.
find_program(RANGED_FOR_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(RANGED_FOR_MINGW_CC x86_64-w64-mingw32-gcc-posix)
if(NOT RANGED_FOR_MINGW_CXX OR NOT RANGED_FOR_MINGW_CC)
    message(FATAL_ERROR "x86_64-w64-mingw32-g++-posix or x86_64-w64-mingw32-gcc-posix not found: "
        "install Debian's package g++-mingw-w64-x86-64")
endif()
set(CMAKE_CXX_COMPILER ${RANGED_FOR_MINGW_CXX})
set(CMAKE_C_COMPILER ${RANGED_FOR_MINGW_CC})

# The C++ runtime goes inside each .exe, so that it runs where Windows' own DLLs are all there is.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(RANGED_FOR_WINE NAMES wine wine64 PATHS /usr/lib/wine)
find_program(RANGED_FOR_WINESERVER NAMES wineserver wineserver64 PATHS /usr/lib/wine)
if(RANGED_FOR_WINE AND RANGED_FOR_WINESERVER)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${RANGED_FOR_WINE})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# What the tests check each .exe against: every DLL it imports is one of Windows' own, and
# kernel32.dll, which every Windows program needs, is among them.
set(RANGED_FOR_LIBRARIES_ALLOWED "^(kernel32|msvcrt|ucrtbase|shell32|api-ms-win-.*)\\.dll$")
set(RANGED_FOR_LIBRARY_REQUIRED "^kernel32\\.dll$")
