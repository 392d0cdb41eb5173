# The release build's check of the portable executable (scripts/check-portable) refuses what
# would not start on older or other distributions: a library outside its list (the development
# build links Debian's {fmt}), and a glibc symbol newer than 2.31 (Debian 12's own programs ask
# for glibc 2.34's __libc_start_main).
add_test(NAME check_portable_refuses
  COMMAND ${CMAKE_COMMAND} -DCHECK=${CMAKE_SOURCE_DIR}/scripts/check-portable
          -DZANDREL=$<TARGET_FILE:zandrel>
          -P ${CMAKE_CURRENT_LIST_DIR}/drivers/check_portable.cmake)
set_tests_properties(check_portable_refuses PROPERTIES TIMEOUT 60)
