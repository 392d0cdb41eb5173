# AppVersion comes from the project version, AppCommit from the checkout at configure time.
execute_process(
  COMMAND git rev-parse HEAD
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE ZANDREL_GIT_HEAD
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE ZANDREL_GIT_RESULT)
if(ZANDREL_GIT_RESULT EQUAL 0 AND ZANDREL_GIT_HEAD MATCHES "^[0-9a-f]+$")
  string(SUBSTRING "${ZANDREL_GIT_HEAD}" 0 8 ZANDREL_APP_COMMIT)
else()
  set(ZANDREL_APP_COMMIT "00000000")
endif()
set(ZANDREL_APP_VERSION "${PROJECT_VERSION}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in ${CMAKE_BINARY_DIR}/generated/build_config.h @ONLY)
add_custom_target(zandrel_build_info)
