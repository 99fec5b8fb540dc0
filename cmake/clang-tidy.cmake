# clang-tidy (.clang-tidy) on each source of the project's own targets as the build compiles it,
# its warnings errors: included by the tidy presets after project(). For a Windows build it is
# told the target, and the C++ headers of the target's compiler, which clang does not find alone.
find_program(RANGED_FOR_CLANG_TIDY clang-tidy REQUIRED)
set(CMAKE_CXX_CLANG_TIDY ${RANGED_FOR_CLANG_TIDY} --quiet --warnings-as-errors=*)
if(CMAKE_CROSSCOMPILING)
    # The program's one source has nothing of the platform's own: the Linux build checks it.
    if(PROJECT_IS_TOP_LEVEL)
        cmake_language(DEFER CALL set_property TARGET ranged-for PROPERTY CXX_CLANG_TIDY "")
    endif()
    string(REGEX REPLACE "-g\\+\\+(-[a-z]+)?$" "" target "${CMAKE_CXX_COMPILER}")
    get_filename_component(target "${target}" NAME)
    list(APPEND CMAKE_CXX_CLANG_TIDY --extra-arg-before=--target=${target})
    foreach(folder IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
        if(folder MATCHES "/c\\+\\+")
            list(APPEND CMAKE_CXX_CLANG_TIDY --extra-arg=-isystem${folder})
        endif()
    endforeach()
endif()
