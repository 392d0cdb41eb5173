# cmake -DZANDREL=... -DWORK=... -P window_without_display.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/home ${WORK}/config ${WORK}/cwd)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
          HOME=${WORK}/home XDG_CONFIG_HOME=${WORK}/config ${ZANDREL}
  WORKING_DIRECTORY ${WORK}/cwd
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "exit status ${rc}, expected 0; stderr:\n${err}")
endif()
if(NOT out STREQUAL "")
  message(FATAL_ERROR "unexpected standard output:\n${out}")
endif()
# Before the shell starts, the settings store writes its own time-stamped lines to the
# standard log; of the rest, exactly one line is the shell's "Error: ...".
string(REGEX MATCHALL "(^|\n)Error: " error_lines "${err}")
list(LENGTH error_lines error_count)
string(REGEX REPLACE "[0-9][0-9][0-9][0-9]/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] [^\n]*\n" "" rest "${err}")
if(NOT error_count EQUAL 1 OR NOT rest MATCHES "^Error: [^\n]+\n$")
  message(FATAL_ERROR "expected exactly one line \"Error: ...\" on standard error, got:\n${err}")
endif()
file(REMOVE_RECURSE ${WORK})
