# cmake -DZANDREL=... -DWORK=... -P window_module.cmake
# The desktop is two modules beside the executable (the tray's and the window's): a copy of
# the program without them, or with files of their names that are no modules, and without a
# graphical session to open the browser in instead, says so in one "Error: " line and exits 0.
# (With one: serve_test.cpp.)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/bin ${WORK}/home ${WORK}/config ${WORK}/cwd)
file(COPY ${ZANDREL} DESTINATION ${WORK}/bin)
get_filename_component(name ${ZANDREL} NAME)

function(expect_error want)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY HOME=${WORK}/home XDG_CONFIG_HOME=${WORK}/config
            ${WORK}/bin/${name}
    WORKING_DIRECTORY ${WORK}/cwd
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "exit status ${rc}, expected 0; stderr:\n${err}")
  endif()
  string(REGEX REPLACE "[0-9][0-9][0-9][0-9]/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] [^\n]*\n" "" rest "${err}")
  if(NOT rest MATCHES "^Error: ${want}[^\n]*; use \"zandrel serve\"\n$")
    message(FATAL_ERROR "expected \"Error: ${want}...\", got:\n${err}")
  endif()
endfunction()

expect_error("the desktop window is not installed \\(zandrel-window.so not found next to the program\\)")
# The window's module is there: the tray's is looked for.
file(WRITE ${WORK}/bin/zandrel-window.so "not a library")
expect_error("the desktop window is not installed \\(zandrel-tray.so not found next to the program\\)")
file(WRITE ${WORK}/bin/zandrel-tray.so "not a library")
expect_error("cannot load the desktop window; ${WORK}/bin/zandrel-tray.so: ")
file(REMOVE_RECURSE ${WORK})
