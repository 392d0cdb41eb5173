# The Windows test executable: the suites that hold on both systems plus the Windows-only
# ones of this folder, in one program that `make test-windows` runs under Wine. GoogleTest is
# built from the sources Debian ships in /usr/src/googletest.
set(ZANDREL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZANDREL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The same suites as on Linux (every tests/*_test.cpp, the thread tests included), but for
# those that say at their top that they hold on Linux only ("// Linux only: why"),
# plus the Windows-only ones of this folder.
file(GLOB ZANDREL_WINDOWS_TEST_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
foreach(test_file ${ZANDREL_WINDOWS_TEST_FILES})
  file(STRINGS ${test_file} linux_only LIMIT_INPUT 1024 REGEX "^// Linux only: ")
  if(linux_only)
    list(REMOVE_ITEM ZANDREL_WINDOWS_TEST_FILES ${test_file})
  endif()
endforeach()
file(GLOB ZANDREL_WINDOWS_ONLY_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/*_test.cpp)

zandrel_unity_sources(ZANDREL_TEST_UNITS zandrel_tests
  ${ZANDREL_WINDOWS_TEST_FILES} ${ZANDREL_WINDOWS_ONLY_TESTS}
  ${CMAKE_CURRENT_SOURCE_DIR}/support/build_paths.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/fixtures.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/sync_fixtures.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/raw_http_server.cpp
  # The application's object graph (src/app is otherwise only the executable's) for its test.
  ${CMAKE_SOURCE_DIR}/src/app/application.cpp)
add_executable(zandrel_tests ${ZANDREL_TEST_UNITS})
target_include_directories(zandrel_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

target_link_libraries(zandrel_tests PRIVATE zandrel_lib gtest gmock gtest_main)
# The tests need no speed: -O1 compiles much faster than the release's -O3.
target_compile_options(zandrel_tests PRIVATE -O1)
# zandrel_next.exe: for the end-to-end tests of the self-update under Wine.
add_dependencies(zandrel_tests zandrel zandrel_next)

# The stand-in for msedge.exe of the window's tests under Wine (e2e/windows/window.test.mjs).
add_executable(fake_edge ${CMAKE_CURRENT_SOURCE_DIR}/windows/fake_edge.cpp)
target_compile_definitions(fake_edge PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_options(fake_edge PRIVATE -municode)
target_link_libraries(fake_edge PRIVATE winhttp shell32)

# The hand on the tray icon in the tray's tests under Wine (e2e/windows/tray.test.mjs).
add_executable(tray_poke ${CMAKE_CURRENT_SOURCE_DIR}/windows/tray_poke.cpp)
target_compile_definitions(tray_poke PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_options(tray_poke PRIVATE -municode)
