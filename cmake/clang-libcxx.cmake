# Builds with clang++ against libc++, the C++ standard library that macOS uses, on a Linux host:
# the program, and with it the test suite and any GoogleTest built here.
# The C compiler is for GoogleTest's build, which enables C as well and links with these flags.
find_program(RANGED_FOR_CLANGXX clang++)
find_program(RANGED_FOR_CLANG clang)
if(NOT RANGED_FOR_CLANGXX OR NOT RANGED_FOR_CLANG)
    message(FATAL_ERROR "clang++ or clang not found: install Debian's package clang")
endif()
set(CMAKE_CXX_COMPILER ${RANGED_FOR_CLANGXX})
set(CMAKE_C_COMPILER ${RANGED_FOR_CLANG})
set(CMAKE_CXX_FLAGS_INIT -stdlib=libc++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -stdlib=libc++)

# Without libc++, clang++ would fail later in a way that does not say what is missing: it is
# tried now, and what it says is shown.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E echo "#include <vector>\nint main() { return std::vector<int>{}.size(); }"
    COMMAND ${RANGED_FOR_CLANGXX} -stdlib=libc++ -x c++ - -o /dev/null
    RESULT_VARIABLE noLibcxx OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(noLibcxx)
    message(FATAL_ERROR "clang++ cannot build a program against libc++. It said:\n${said}"
        "Where libc++ is missing, Debian's packages libc++-dev and libc++abi-dev bring it.")
endif()

# What the tests check each program against: it runs on libc++, and on no other C++ library
# (every library it needs is one of these, which leaves libstdc++ out).
set(RANGED_FOR_LIBRARIES_ALLOWED
    "^(libc\\+\\+|libc\\+\\+abi|libunwind|libc|libm|libgcc_s|libpthread|libdl|librt)\\.so|^ld-linux")
set(RANGED_FOR_LIBRARY_REQUIRED "^libc\\+\\+\\.so")
