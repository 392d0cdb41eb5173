# The portable Linux release (ZANDREL_PORTABLE_SYSROOT set; scripts/build-portable makes one):
# an executable that needs nothing but glibc and libcurl.so.4 from the system it runs on.
#
# - It links against the glibc of an old Debian root file system (the sysroot: Debian 11's
#   glibc 2.31) while compiling with this machine's headers and GCC, so it asks for no newer
#   glibc symbol than those. scripts/check-portable keeps that true for every release.
# - libstdc++ is static; {fmt} and cpp-httplib header-only, as on Windows.
# - OpenSSL's libcrypto (3, from this machine) is static and hidden: the system's libcurl
#   brings its own OpenSSL (1.1 on Debian 11, 3 elsewhere), and neither sees the other.
# - libcurl is the system's through its stable soname, libcurl.so.4. The headers are this
#   machine's (newer); options an older libcurl lacks are asked for with a fallback.
#
# The desktop's modules are built against this machine's GIO, GTK and WebKitGTK as usual, with
# the same static libstdc++ as the executable (see the note in CMakeLists.txt); where those
# libraries or their glibc are missing, they do not load and `zandrel` opens the app in the
# browser instead.
include(cmake/HttplibHeader.cmake)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_library(ZANDREL_LIBCRYPTO_STATIC NAMES libcrypto.a REQUIRED)

set(ZANDREL_SYSROOT_LIB ${ZANDREL_PORTABLE_SYSROOT}/usr/lib/x86_64-linux-gnu)
foreach(file crt1.o libc_nonshared.a libcurl.so.4)
  if(NOT EXISTS ${ZANDREL_SYSROOT_LIB}/${file})
    message(FATAL_ERROR "${ZANDREL_SYSROOT_LIB}/${file} is missing: the sysroot needs "
      "libc6-dev and libcurl4 (scripts/build-portable makes it)")
  endif()
endforeach()

add_library(zandrel_portable_deps INTERFACE)
target_include_directories(zandrel_portable_deps SYSTEM INTERFACE ${ZANDREL_HEADER_DIR}
  ${CURL_INCLUDE_DIRS} ${OPENSSL_INCLUDE_DIR})
target_compile_definitions(zandrel_portable_deps INTERFACE FMT_HEADER_ONLY)
# Before glibc 2.34 the thread functions that libcrypto calls are libpthread's: named after it.
target_link_libraries(zandrel_portable_deps INTERFACE nlohmann_json::nlohmann_json
  ${ZANDREL_SYSROOT_LIB}/libcurl.so.4 ${ZANDREL_LIBCRYPTO_STATIC} pthread ${CMAKE_DL_LIBS})

# zandrel_portable_executable(TARGET): links TARGET against the sysroot's glibc (its folders
# searched before the compiler's own), with the C++ runtime and OpenSSL inside and none of
# their symbols exported (the program's own stay exported for the desktop's modules). libgcc_s
# stays shared: every system has it (glibc itself loads it), and GCC 12's static unwinder
# needs glibc 2.35.
function(zandrel_portable_executable target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/old_glibc.c)
  # The sysroot's libcurl is only linked against: the system's is the one that runs.
  set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH TRUE)
  target_link_options(${target} PRIVATE --sysroot=${ZANDREL_PORTABLE_SYSROOT}
    -L${ZANDREL_SYSROOT_LIB} -L${ZANDREL_PORTABLE_SYSROOT}/lib/x86_64-linux-gnu
    -static-libstdc++ "LINKER:--exclude-libs,libcrypto.a:libstdc++.a"
    "LINKER:-rpath-link,${ZANDREL_SYSROOT_LIB}"
    "LINKER:-rpath-link,${ZANDREL_PORTABLE_SYSROOT}/lib/x86_64-linux-gnu")
endfunction()
