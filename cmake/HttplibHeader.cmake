# The whole cpp-httplib header from Debian's source package (Debian's binary package has a split
# header over a Linux library), fetched into the build folder, never into the repository. For
# the builds that take their libraries header-only or static: Windows and the portable Linux
# release. Sets ZANDREL_HEADER_DIR, the folder that holds it.
set(ZANDREL_HEADER_DIR ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${ZANDREL_HEADER_DIR})
if(NOT EXISTS ${ZANDREL_HEADER_DIR}/httplib.h)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-httplib ${ZANDREL_HEADER_DIR}
    RESULT_VARIABLE fetch_result)
  if(NOT fetch_result EQUAL 0)
    message(FATAL_ERROR "could not fetch cpp-httplib's source package from the Debian mirror")
  endif()
endif()
