# The budget for stored maps gives the same registrations on both builds:
# the native library and flare.dll under Wine each run the budget runner in
# a fresh process, which fills the budget to its edge; both must register
# `rest` and `fill`, refuse `over` (one pixel wider than `rest`), and write
# the same lines.
foreach(var WINE WINDOWS_RUNNER NATIVE_RUNNER WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
set(expected "^register rc 0\nrest [0-9]+x[0-9]+ registered\nfill [0-9]+x[0-9]+ registered\nover [0-9]+x[0-9]+ refused\n$")
foreach(side native windows)
  file(REMOVE_RECURSE ${WORK_DIR}/${side})
  file(MAKE_DIRECTORY ${WORK_DIR}/${side})
endforeach()
execute_process(COMMAND ${NATIVE_RUNNER} result.txt WORKING_DIRECTORY ${WORK_DIR}/native
  RESULT_VARIABLE native_rc)
execute_process(COMMAND ${WINE} ${WINDOWS_RUNNER} result.txt WORKING_DIRECTORY ${WORK_DIR}/windows
  RESULT_VARIABLE windows_rc)
if(NOT native_rc EQUAL 0 OR NOT windows_rc EQUAL 0)
  message(FATAL_ERROR "runner failed: native ${native_rc}, windows ${windows_rc}")
endif()
foreach(side native windows)
  file(READ ${WORK_DIR}/${side}/result.txt got_${side})
  if(NOT got_${side} MATCHES "${expected}")
    message(FATAL_ERROR "${side} registered otherwise than expected:\n${got_${side}}")
  endif()
endforeach()
if(NOT got_native STREQUAL got_windows)
  message(FATAL_ERROR "the builds disagree:\nnative:\n${got_native}windows:\n${got_windows}")
endif()
message(STATUS "both builds filled the budget to its edge:\n${got_native}")
