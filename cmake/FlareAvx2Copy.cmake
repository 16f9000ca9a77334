# The fast draw's second copy, built for x86-64-v3 (AVX2, FMA unused: the
# options keep -ffp-contract=off) and chosen at run time where the processor
# has those instructions (src/flare/fast/avx2_dispatch.cpp). x86-64 Linux
# builds only: the DLL's baseline stays SSE2, WebAssembly has one copy.
option(FLARE_AVX2_COPY "Build an AVX2 copy of the fast draw, chosen at run time" ON)

# The fast draw's sources that get the second copy; avx2_dispatch.cpp and
# kept_scratch.cpp are shared by both copies.
set(FLARE_FAST_COPY_SOURCES
  flare/fast/visible_draw.cpp
  flare/fast/turned_draw.cpp
  flare/fast/tint_blend.cpp
  flare/fast/resized_rows.cpp)

# Adds the copy to the static library core, whose sources live in source_dir.
# Optimised builds only: unoptimised, the copy keeps out-of-line copies of
# the shared headers' inline functions, which the check below refuses.
function(flare_add_avx2_copy core source_dir)
  if(NOT FLARE_AVX2_COPY OR EMSCRIPTEN OR WIN32 OR NOT CMAKE_SIZEOF_VOID_P EQUAL 8
     OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$"
     OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    return()
  endif()
  list(TRANSFORM FLARE_FAST_COPY_SOURCES PREPEND "${source_dir}/" OUTPUT_VARIABLE sources)
  add_library(${core}_avx2 OBJECT ${sources})
  target_include_directories(${core}_avx2 PRIVATE ${source_dir} ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(${core}_avx2 PRIVATE FLARE_FAST_AVX2)
  target_compile_options(${core}_avx2 PRIVATE -march=x86-64-v3)
  target_link_libraries(${core}_avx2 PRIVATE flare_library_options)
  set_target_properties(${core}_avx2 PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_sources(${core} PRIVATE $<TARGET_OBJECTS:${core}_avx2>)
  target_compile_definitions(${core} PRIVATE FLARE_FAST_AVX2_COPY)
  # Every symbol the copy defines for the linker must be its own (in
  # flare::avx2): an inline function of a shared header compiled with AVX2
  # could otherwise be the one the linker keeps for the SSE2 code too.
  find_program(FLARE_NM NAMES ${CMAKE_NM} nm REQUIRED)
  add_custom_command(TARGET ${core} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${FLARE_NM}
      "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:${core}_avx2>,|>"
      -P ${PROJECT_SOURCE_DIR}/cmake/FlareCheckAvx2Copy.cmake
    VERBATIM)
endfunction()
