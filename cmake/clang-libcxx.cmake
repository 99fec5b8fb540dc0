# Builds with clang++ against libc++, the C++ standard library that macOS uses, on a Linux host.
find_program(RANGED_FOR_CLANGXX clang++)
if(NOT RANGED_FOR_CLANGXX)
    message(FATAL_ERROR "clang++ not found: install Debian's package clang")
endif()
set(CMAKE_CXX_COMPILER ${RANGED_FOR_CLANGXX})
set(CMAKE_CXX_FLAGS_INIT -stdlib=libc++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -stdlib=libc++)

# Without libc++, clang++ would fail later in a way that does not say what is missing.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E echo "#include <vector>\nint main() { return std::vector<int>{}.size(); }"
    COMMAND ${RANGED_FOR_CLANGXX} -stdlib=libc++ -x c++ - -o /dev/null
    RESULT_VARIABLE noLibcxx OUTPUT_QUIET ERROR_QUIET)
if(noLibcxx)
    message(FATAL_ERROR
        "clang++ cannot build against libc++: install Debian's packages libc++-dev libc++abi-dev")
endif()

# What the test suite checks the program against: it runs on libc++.
set(RANGED_FOR_LIBRARY_REQUIRED "^libc\\+\\+\\.so")
