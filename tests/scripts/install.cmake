# `make install`: the executable, the menu entry and its icon land under the prefix given.
add_test(NAME install_layout
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
          -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install_layout
          -P ${CMAKE_CURRENT_LIST_DIR}/drivers/install_layout.cmake)
set_tests_properties(install_layout PROPERTIES TIMEOUT 120)
