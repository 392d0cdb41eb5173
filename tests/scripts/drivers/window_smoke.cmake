# cmake -DZANDREL=... -DPNG_CHECK=... -DXVFB_RUN=... -DWORK=... -P window_smoke.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/home ${WORK}/config ${WORK}/data ${WORK}/documents ${WORK}/cwd)
set(shot ${WORK}/window.png)
# The program writes the screenshot only after the page's "app:ready" has reached the backend,
# then closes its window.
execute_process(
  COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24"
          ${CMAKE_COMMAND} -E env HOME=${WORK}/home XDG_CONFIG_HOME=${WORK}/config
          XDG_DATA_HOME=${WORK}/data XDG_DOCUMENTS_DIR=${WORK}/documents
          ZANDREL_SCREENSHOT=${shot} ${ZANDREL}
  WORKING_DIRECTORY ${WORK}/cwd
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "the window exited with ${rc}; stderr:\n${err}")
endif()
if(NOT EXISTS ${shot})
  message(FATAL_ERROR "no screenshot: \"app:ready\" never reached the backend; stderr:\n${err}")
endif()
execute_process(COMMAND ${PNG_CHECK} ${shot} 1024 768
  RESULT_VARIABLE rc OUTPUT_VARIABLE check ERROR_VARIABLE check_err)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "screenshot check failed: ${check}${check_err} (kept at ${shot})")
endif()
message(STATUS "${check}")
# A start without a settings file writes none.
file(GLOB_RECURSE written ${WORK}/settings.ini)
if(written)
  message(FATAL_ERROR "a settings file was written at start: ${written}")
endif()
file(REMOVE_RECURSE ${WORK})
