# flare.dll exports exactly DoFlare, undecorated, and imports only from
# KERNEL32.dll and msvcrt.dll (libgcc and libstdc++ are linked in).
execute_process(COMMAND ${OBJDUMP} -p ${DLL} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]*" imports "${out}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
list(SORT imports CASE INSENSITIVE)
if(NOT imports STREQUAL "KERNEL32.dll;msvcrt.dll")
  message(FATAL_ERROR "imports ${imports}, not KERNEL32.dll and msvcrt.dll")
endif()

# The name pointer table lists every exported name: "[   0] +base[   1] 0000 DoFlare".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([^\n]*\\[[ 0-9]+\\][^\n]*\n)*)" table "${out}")
string(REGEX MATCHALL "\\[[ 0-9]+\\] [^\n]*" rows "${CMAKE_MATCH_1}")
list(LENGTH rows count)
if(NOT count EQUAL 1 OR NOT rows MATCHES " DoFlare$")
  message(FATAL_ERROR "exports ${rows}, not DoFlare alone\n${out}")
endif()
message(STATUS "imports: ${imports}; export: ${rows}")
