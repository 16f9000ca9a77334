# The budget for stored maps gives the same registrations on both builds:
# the native library and flare.dll under Wine each run the budget runner in
# a fresh process, and both must register exactly the first four names.
foreach(var WINE WINDOWS_RUNNER NATIVE_RUNNER WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
set(expected "register rc 0\nb1 registered\nb2 registered\nb3 registered\nb4 registered\nb5 refused\nb6 refused\n")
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
  file(READ ${WORK_DIR}/${side}/result.txt got)
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "${side} registered otherwise than expected:\n${got}")
  endif()
endforeach()
message(STATUS "both builds registered b1 to b4 and refused b5 and b6")
