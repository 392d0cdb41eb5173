# zandrel_next: the same program reporting the next version, for the end-to-end tests of the
# self-update (an update from this build's version to the next and a restart into it). Only
# its build information differs: core/build_info.cpp is compiled again, finding a build_version.h
# of its own first, and that object comes before zandrel_lib's copy at the link. Not built by default.
if(ZANDREL_VERSION MATCHES "^(.*[^0-9])?([0-9]+)$")
  math(EXPR _zandrel_next_number "${CMAKE_MATCH_2} + 1")
  set(ZANDREL_NEXT_VERSION "${CMAKE_MATCH_1}${_zandrel_next_number}")
else()
  set(ZANDREL_NEXT_VERSION "${ZANDREL_VERSION}.1")
endif()
set(_zandrel_version "${ZANDREL_APP_VERSION}")
set(ZANDREL_APP_VERSION "${ZANDREL_NEXT_VERSION}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_version.h.in
  ${CMAKE_BINARY_DIR}/generated/next/build_version.h @ONLY)
set(ZANDREL_APP_VERSION "${_zandrel_version}")

get_target_property(_zandrel_sources zandrel SOURCES)
get_target_property(_zandrel_definitions zandrel COMPILE_DEFINITIONS)
get_target_property(_zandrel_libraries zandrel LINK_LIBRARIES)
add_executable(zandrel_next EXCLUDE_FROM_ALL ${_zandrel_sources}
  ${CMAKE_SOURCE_DIR}/src/core/build_info.cpp)
target_include_directories(zandrel_next BEFORE PRIVATE ${CMAKE_BINARY_DIR}/generated/next)
if(_zandrel_definitions)
  target_compile_definitions(zandrel_next PRIVATE ${_zandrel_definitions})
endif()
target_link_libraries(zandrel_next PRIVATE ${_zandrel_libraries})
get_target_property(_zandrel_win32 zandrel WIN32_EXECUTABLE)
if(_zandrel_win32)
  set_target_properties(zandrel_next PROPERTIES WIN32_EXECUTABLE ON)
endif()
get_target_property(_zandrel_link_options zandrel LINK_OPTIONS)
if(_zandrel_link_options)
  target_link_options(zandrel_next PRIVATE ${_zandrel_link_options})
endif()
