# Cross-compiles for 32-bit Windows with Debian's mingw-w64 (i686, win32
# thread model), producing flare.dll; the programs built this way run under
# Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(FLARE_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${FLARE_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${FLARE_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${FLARE_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${FLARE_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${FLARE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The compiler defaults to x87 math, whose excess precision would change
# results; and a Windows caller guarantees only 4-byte stack alignment, so
# functions that spill SSE values must realign the stack themselves.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mincoming-stack-boundary=2")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mincoming-stack-boundary=2")

find_program(FLARE_WINE wine)
if(FLARE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FLARE_WINE})
endif()
