# Dependencies of the Windows build (cross-compiled with mingw-w64): header-only {fmt} and
# nlohmann/json from Debian's packages, the whole cpp-httplib header from Debian's source
# package (fetched into the build folder, never into the repository), libgcrypt static, and
# the system's own WinHTTP, DPAPI, shell and socket libraries.

include(cmake/HttplibHeader.cmake)
# Debian's headers live under /usr/include beside Linux's own, which a Windows build must not
# see: only the two libraries' folders are linked into the folder of the httplib header.
set(ZANDREL_WIN_INCLUDE ${ZANDREL_HEADER_DIR})
foreach(dir fmt nlohmann)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/bootstrap")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${ZANDREL_WIN_INCLUDE}/${dir} SYMBOLIC)
endforeach()

find_library(ZANDREL_GCRYPT NAMES libgcrypt.a gcrypt REQUIRED)
find_library(ZANDREL_GPG_ERROR NAMES libgpg-error.a gpg-error REQUIRED)

add_library(zandrel_windows_deps INTERFACE)
target_include_directories(zandrel_windows_deps SYSTEM INTERFACE ${ZANDREL_WIN_INCLUDE})
target_compile_definitions(zandrel_windows_deps INTERFACE
  FMT_HEADER_ONLY UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
  _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_link_libraries(zandrel_windows_deps INTERFACE
  ${ZANDREL_GCRYPT} ${ZANDREL_GPG_ERROR}
  winhttp crypt32 shell32 ole32 uuid ws2_32 advapi32 bcrypt ntdll)
# One file: the C++ and C runtimes and winpthread go into the executable.
add_link_options(-static -static-libgcc -static-libstdc++)
# fmt's header-only form and httplib are large: fewer sections keep the linker quick.
add_compile_options(-Wa,-mbig-obj)
