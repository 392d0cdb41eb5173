# cmake -DCHECK=scripts/check-portable -DZANDREL=... -P check_portable.cmake
function(expect_refused executable reason)
  execute_process(COMMAND ${CHECK} ${executable}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
  if(rc STREQUAL "0")
    message(FATAL_ERROR "check-portable passed ${executable}:\n${out}")
  endif()
  if(NOT err MATCHES "${reason}")
    message(FATAL_ERROR "check-portable refused ${executable} for another reason than "
      "\"${reason}\":\n${err}")
  endif()
endfunction()

expect_refused(${ZANDREL} "needs [^\n]*libfmt\\.so\\.[0-9]+[^\n]*, which is not in the allowed list")
expect_refused(/usr/bin/env "needs glibc 2\\.3[2-9][^\n]*; the release runs on glibc 2\\.31")
