# Unity builds for the trees that are built only to run tests (the sanitizer trees and Windows):
# a target's sources are compiled in batches, one translation unit per batch, so the heavy
# headers (nlohmann/json, {fmt}, cpp-httplib, GoogleTest) are parsed once per batch instead of
# once per file. The release tree keeps one unit per file, so a file that does not include what
# it uses still fails there.
#
# The batch files include their sources by a path relative to themselves, so two clones in
# different folders write the same batch files and share the compiler cache (CMake's own
# UNITY_BUILD writes absolute paths).
option(ZANDREL_UNITY "Compile the test trees' sources in batches (unity build)" OFF)
set(ZANDREL_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of a unity build")

# Files that stay units of their own: the per-platform halves (compiled in one tree only, so a
# batch would be their only check), and sources that a caller marks ZANDREL_OWN_UNIT.
set(ZANDREL_OWN_UNIT_REGEX "(_posix|_linux|_curl|_windows|_winhttp)\\.cpp$|^tests/windows/")

# zandrel_unity_sources(OUT NAME SOURCES...): the sources to give a target named NAME instead
# of SOURCES: with ZANDREL_UNITY on, batch files for the sources that can share a unit, then the
# rest as they are.
function(zandrel_unity_sources out name)
  if(NOT ZANDREL_UNITY)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(batched "")
  set(alone "")
  foreach(source ${ARGN})
    get_source_file_property(own ${source} ZANDREL_OWN_UNIT)
    file(RELATIVE_PATH in_tree ${CMAKE_SOURCE_DIR} ${source})
    if(own OR in_tree MATCHES "${ZANDREL_OWN_UNIT_REGEX}" OR NOT source MATCHES "\\.cpp$")
      list(APPEND alone ${source})
    else()
      list(APPEND batched ${source})
    endif()
  endforeach()

  set(dir ${CMAKE_BINARY_DIR}/unity)
  set(result "")
  set(batch "")
  set(index 0)
  list(LENGTH batched count)
  set(position 0)
  foreach(source ${batched})
    file(RELATIVE_PATH relative ${dir} ${source})
    string(APPEND batch "#include \"${relative}\"\n")
    math(EXPR position "${position} + 1")
    math(EXPR filled "${position} % ${ZANDREL_UNITY_BATCH_SIZE}")
    if(filled EQUAL 0 OR position EQUAL count)
      set(file ${dir}/${name}_${index}.cpp)
      # Written only when it changes, so an unchanged batch is not compiled again.
      file(CONFIGURE OUTPUT ${file} CONTENT "// Generated: a unity batch of ${name}.\n${batch}" @ONLY)
      list(APPEND result ${file})
      set(batch "")
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  set(${out} ${result} ${alone} PARENT_SCOPE)
endfunction()
