# Reads the seeded number corpus with the native and the Windows build of the
# number reader and requires the same digest line.
foreach(var WINE WINDOWS_RUNNER NATIVE_RUNNER SEED)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
set(count 2000000)
execute_process(COMMAND ${NATIVE_RUNNER} ${SEED} ${count}
  OUTPUT_VARIABLE native OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE native_rc)
execute_process(COMMAND ${WINE} ${WINDOWS_RUNNER} ${SEED} ${count}
  OUTPUT_VARIABLE windows OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE windows_rc)
if(NOT native_rc EQUAL 0 OR NOT windows_rc EQUAL 0)
  message(FATAL_ERROR "runner failed: native ${native_rc}, windows ${windows_rc}")
endif()
if(NOT native STREQUAL windows)
  message(FATAL_ERROR "the number corpus reads differently (run both with --list and a smaller "
    "count to see where):\n  native:  ${native}\n  windows: ${windows}")
endif()
message(STATUS "${native}")
