# Renders the scene corpus and the example scripts with the native library
# and with flare.dll under Wine (each in one process) and requires identical
# results, case by case.
foreach(var WINE WINDOWS_RUNNER NATIVE_RUNNER WORK_DIR SEED SCENES)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(GLOB examples RELATIVE ${EXAMPLES_DIR} ${EXAMPLES_DIR}/*.flare)
list(SORT examples)

foreach(side native windows)
  set(dir ${WORK_DIR}/${side})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  # Each side runs in its own copy of the examples, whose bitmap paths are
  # relative to their folder.
  if(examples)
    file(COPY ${EXAMPLES_DIR}/ DESTINATION ${dir}
      FILES_MATCHING PATTERN "*.flare" PATTERN "*.bmp")
  endif()
endforeach()

execute_process(COMMAND ${NATIVE_RUNNER} ${SEED} ${SCENES} results.txt ${examples}
  WORKING_DIRECTORY ${WORK_DIR}/native RESULT_VARIABLE native_rc)
execute_process(COMMAND ${WINE} ${WINDOWS_RUNNER} ${SEED} ${SCENES} results.txt ${examples}
  WORKING_DIRECTORY ${WORK_DIR}/windows RESULT_VARIABLE windows_rc)
if(NOT native_rc EQUAL 0 OR NOT windows_rc EQUAL 0)
  message(FATAL_ERROR "runner failed: native ${native_rc}, windows ${windows_rc}")
endif()

file(STRINGS ${WORK_DIR}/native/results.txt native)
file(STRINGS ${WORK_DIR}/windows/results.txt windows)
list(LENGTH native native_count)
list(LENGTH windows windows_count)
list(LENGTH examples example_count)
math(EXPR expected "${SCENES} + 3 * ${example_count}")
if(NOT native_count EQUAL expected OR NOT windows_count EQUAL expected)
  message(FATAL_ERROR "expected ${expected} results, got ${native_count} native and ${windows_count} windows")
endif()

set(differences "")
set(shown 0)
math(EXPR last "${expected} - 1")
foreach(i RANGE ${last})
  list(GET native ${i} a)
  list(GET windows ${i} b)
  if(NOT a STREQUAL b)
    math(EXPR shown "${shown} + 1")
    if(shown LESS_EQUAL 10)
      string(APPEND differences "  native:  ${a}\n  windows: ${b}\n")
    endif()
  endif()
endforeach()
if(shown GREATER 0)
  message(FATAL_ERROR "${shown} of ${expected} cases differ "
    "(rerun a runner with --dump N to keep scene N):\n${differences}")
endif()
message(STATUS "${expected} cases agree (${SCENES} scenes, ${example_count} examples)")
