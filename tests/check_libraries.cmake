# Checks the shared libraries (or DLLs) that PROGRAM needs at run time, as OBJDUMP lists them:
# there is at least one (every program needs a C library or kernel32.dll, so an empty list means
# the list was not read), each must match the regular expression ALLOWED, and one must match
# REQUIRED (either may be empty). Names are compared in lower case, as Windows does.
#   cmake -DOBJDUMP=... -DPROGRAM=... [-DALLOWED=...] [-DREQUIRED=...] -P check_libraries.cmake
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM}
    OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${PROGRAM}")
endif()

string(REGEX MATCHALL "(NEEDED|DLL Name:) +[^\n]+" entries "${headers}")
set(libraries "")
foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^(NEEDED|DLL Name:) +" "" library "${entry}")
    string(STRIP "${library}" library)
    string(TOLOWER "${library}" library)
    list(APPEND libraries "${library}")
endforeach()
message(STATUS "${PROGRAM} needs: ${libraries}")
if(NOT libraries)
    message(FATAL_ERROR "${OBJDUMP} lists no library that ${PROGRAM} needs")
endif()

set(found FALSE)
foreach(library IN LISTS libraries)
    if(ALLOWED AND NOT library MATCHES "${ALLOWED}")
        message(FATAL_ERROR "${PROGRAM} needs ${library}, which is not one of: ${ALLOWED}")
    endif()
    if(REQUIRED AND library MATCHES "${REQUIRED}")
        set(found TRUE)
    endif()
endforeach()
if(REQUIRED AND NOT found)
    message(FATAL_ERROR "${PROGRAM} does not use a library matching ${REQUIRED}")
endif()
