# The version of the build comes from the project version unless ZANDREL_VERSION names
# another (a release, or the next version in the tests of the self-update); the commit comes
# from the checkout at configure time. Both, and the release signing key, go into a header
# of their own that only one source file reads, so that a build of another version or key
# recompiles that one file.
set(ZANDREL_VERSION "${PROJECT_VERSION}" CACHE STRING "Version the program reports and updates from")
if(NOT ZANDREL_VERSION MATCHES "^[0-9A-Za-z][0-9A-Za-z.+_-]*$")
  message(FATAL_ERROR "ZANDREL_VERSION \"${ZANDREL_VERSION}\" is not a version (letters, digits, . + _ -)")
endif()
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
set(ZANDREL_APP_VERSION "${ZANDREL_VERSION}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in ${CMAKE_BINARY_DIR}/generated/build_config.h @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_version.h.in ${CMAKE_BINARY_DIR}/generated/build_version.h @ONLY)
add_custom_target(zandrel_build_info)
