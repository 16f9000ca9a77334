# Compile options shared by every target of the project's own code.
#
# -ffp-contract=off keeps a * b + c as two rounded operations: results are
# specified to the last bit, so no fused multiply-add may appear.
# On 32-bit x86 the math runs in SSE2 so that no x87 excess precision leaks in.
# WebAssembly has 4-byte pointers too, but its float arithmetic is exact
# binary32/binary64 already and it has no x87 or SSE unit to choose.
add_library(flare_options INTERFACE)
target_compile_options(flare_options INTERFACE
  -Wall -Wextra -Wconversion -Wpedantic
  -ffp-contract=off -fno-fast-math)
if(FLARE_WERROR)
  target_compile_options(flare_options INTERFACE -Werror)
endif()
# Shadowed names are warned about. A constructor's parameter named after the
# member it initialises is the house style: GCC's plain -Wshadow rejects it,
# so GCC gets -Wshadow=local (locals and parameters only); clang's -Wshadow
# leaves constructor parameters alone.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(flare_options INTERFACE -Wshadow=local)
else()
  target_compile_options(flare_options INTERFACE -Wshadow)
endif()
if(NOT EMSCRIPTEN AND (CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR CMAKE_SIZEOF_VOID_P EQUAL 4))
  target_compile_options(flare_options INTERFACE -msse2 -mfpmath=sse)
endif()

# The library itself must never throw: the compiler checks it.
add_library(flare_library_options INTERFACE)
target_link_libraries(flare_library_options INTERFACE flare_options)
target_compile_options(flare_library_options INTERFACE -fno-exceptions -fno-rtti)
