# Builds for WebAssembly with Debian's emscripten package: the platform file
# it ships, plus what this project needs of it.
set(FLARE_EMSCRIPTEN_ROOT "/usr/share/emscripten" CACHE PATH "Where emscripten is installed")
if(NOT EXISTS "${FLARE_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake")
  message(FATAL_ERROR "emscripten not found in ${FLARE_EMSCRIPTEN_ROOT}: install Debian's emscripten "
    "package (scripts/install-deps.sh does) or set FLARE_EMSCRIPTEN_ROOT")
endif()

# The platform file would run programs under node with a flag that newer
# node releases reject; plain node runs them.
find_program(FLARE_NODE NAMES node nodejs)
if(FLARE_NODE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${FLARE_NODE}" CACHE FILEPATH "Runs the programs built here")
endif()

include("${FLARE_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake")

# 128-bit SIMD: the loops the compiler vectorises for SSE2 vectorise here too.
set(CMAKE_C_FLAGS_INIT "-msimd128")
set(CMAKE_CXX_FLAGS_INIT "-msimd128")
