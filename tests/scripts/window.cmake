# Desktop window checks that drive the real executable.

# Without a display the program says so in one "Error: " line and exits 0 (also in builds
# without the window).
add_test(NAME window_without_display
  COMMAND ${CMAKE_COMMAND} -DZANDREL=$<TARGET_FILE:zandrel>
          -DWORK=${CMAKE_CURRENT_BINARY_DIR}/window_without_display
          -P ${CMAKE_CURRENT_LIST_DIR}/drivers/window_without_display.cmake)
set_tests_properties(window_without_display PROPERTIES LABELS "window" TIMEOUT 120)

if(ZANDREL_WINDOW)
  find_program(ZANDREL_XVFB_RUN xvfb-run REQUIRED)
  pkg_check_modules(ZANDREL_CAIRO REQUIRED IMPORTED_TARGET cairo)
  add_executable(zandrel_png_check ${CMAKE_CURRENT_LIST_DIR}/png_check.cpp)
  target_link_libraries(zandrel_png_check PRIVATE PkgConfig::ZANDREL_CAIRO)
  add_dependencies(zandrel_tests zandrel_png_check)

  # The window under Xvfb: the page loads from the embedded files, its "app:ready" reaches the
  # backend, and the screenshot taken then shows a rendered page of the opening size.
  add_test(NAME window_smoke
    COMMAND ${CMAKE_COMMAND} -DZANDREL=$<TARGET_FILE:zandrel>
            -DPNG_CHECK=$<TARGET_FILE:zandrel_png_check> -DXVFB_RUN=${ZANDREL_XVFB_RUN}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/window_smoke
            -P ${CMAKE_CURRENT_LIST_DIR}/drivers/window_smoke.cmake)
  set_tests_properties(window_smoke PROPERTIES LABELS "window;no-sanitizer" TIMEOUT 300)

  # The desktop's modules are looked for beside the executable; without usable ones the
  # desktop says so and points to the browser mode.
  add_test(NAME window_module_missing
    COMMAND ${CMAKE_COMMAND} -DZANDREL=$<TARGET_FILE:zandrel>
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/window_module_missing
            -P ${CMAKE_CURRENT_LIST_DIR}/drivers/window_module.cmake)
  set_tests_properties(window_module_missing PROPERTIES LABELS "window" TIMEOUT 120)
endif()
