# Fails when an object of the fast draw's AVX2 copy (OBJECTS, separated by
# "|") defines an external symbol outside the copy's namespace, flare::avx2.
# Type descriptions (what UBSan's function checks emit) are data, the same
# in either copy, and may be shared.
string(REPLACE "|" ";" objects "${OBJECTS}")
list(LENGTH objects count)
if(count EQUAL 0)
  message(FATAL_ERROR "no objects of the AVX2 copy to check")
endif()
set(stray "")
foreach(object IN LISTS objects)
  execute_process(COMMAND ${NM} -C --defined-only --extern-only ${object}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not list the symbols of ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]* [A-Za-z] (.*)$")
      set(symbol "${CMAKE_MATCH_1}")
      if(NOT symbol MATCHES "flare::avx2::" AND NOT symbol MATCHES "^typeinfo (name )?for ")
        string(APPEND stray "  ${object}: ${symbol}\n")
      endif()
    endif()
  endforeach()
endforeach()
if(stray)
  message(FATAL_ERROR "the AVX2 copy defines symbols outside flare::avx2, which the linker may "
    "take for the SSE2 code's own:\n${stray}")
endif()
