# zandrel.exe's icon and version resource, and the two downloads a Windows user chooses from:
#   package/zandrel-setup-VERSION.exe         per-user installer (NSIS, packaging/windows/zandrel.nsi)
#   package/zandrel-VERSION-windows-x64.zip   the bare zandrel.exe, for those who want no installer
# `cmake --build build/windows --target zandrel_package` (or `make windows-installer`) makes both.

# A GUI program: started from the Start menu, at session start or from Explorer, no console
# window opens. Started from a terminal, it writes to that terminal's console
# (platform::PrepareConsole); inherited pipes and files stay its standard streams.
set_target_properties(zandrel PROPERTIES WIN32_EXECUTABLE ON)

# The icon is drawn from the front end's logo at build time: one PNG per size (rsvg-convert,
# librsvg2-bin), packed into one .ico (icotool, icoutils); the 256-pixel image stays PNG inside.
find_program(ZANDREL_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ZANDREL_ICOTOOL icotool REQUIRED)
set(ZANDREL_LOGO ${CMAKE_SOURCE_DIR}/frontend/public/logo.svg)
set(ZANDREL_ICON_DIR ${CMAKE_BINARY_DIR}/generated/icon)
set(ZANDREL_ICON_FILE ${CMAKE_BINARY_DIR}/generated/zandrel.ico)
set(icon_commands "")
set(icon_pngs "")
foreach(size 16 20 24 32 40 48 64 256)
  set(png ${ZANDREL_ICON_DIR}/zandrel-${size}.png)
  list(APPEND icon_commands COMMAND ${ZANDREL_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${ZANDREL_LOGO})
  if(size EQUAL 256)
    list(APPEND icon_pngs -r ${png})
  else()
    list(APPEND icon_pngs ${png})
  endif()
endforeach()
add_custom_command(OUTPUT ${ZANDREL_ICON_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZANDREL_ICON_DIR}
  ${icon_commands}
  COMMAND ${ZANDREL_ICOTOOL} -c -o ${ZANDREL_ICON_FILE} ${icon_pngs}
  DEPENDS ${ZANDREL_LOGO}
  COMMENT "Drawing zandrel.ico from the logo"
  VERBATIM)
add_custom_target(zandrel_icon DEPENDS ${ZANDREL_ICON_FILE})

# The picture of the installer's first and last pages: the logo on the window's dark blue, as a
# 24-bit BMP (NSIS takes no PNG there): rsvg-convert, then netpbm's pngtopnm and ppmtobmp.
find_program(ZANDREL_PNGTOPNM pngtopnm)
find_program(ZANDREL_PPMTOBMP ppmtobmp)
set(ZANDREL_WIZARD_BMP ${ZANDREL_ICON_DIR}/wizard.bmp)
if(ZANDREL_PNGTOPNM AND ZANDREL_PPMTOBMP)
  set(bmp_command COMMAND sh -c "\"$0\" \"$1\" | \"$2\" -quiet -bpp 24 > \"$3.tmp\" && mv \"$3.tmp\" \"$3\""
    ${ZANDREL_PNGTOPNM} ${ZANDREL_ICON_DIR}/wizard.png ${ZANDREL_PPMTOBMP} ${ZANDREL_WIZARD_BMP})
else()
  # Only the installer needs the picture: zandrel.exe builds without netpbm.
  set(bmp_command
    COMMAND ${CMAKE_COMMAND} -E echo "pngtopnm and ppmtobmp not found: run scripts/bootstrap (Debian package netpbm)"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
configure_file(${ZANDREL_LOGO} ${ZANDREL_ICON_DIR}/logo.svg COPYONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/wizard.svg ${ZANDREL_ICON_DIR}/wizard.svg COPYONLY)
add_custom_command(OUTPUT ${ZANDREL_WIZARD_BMP}
  COMMAND ${ZANDREL_RSVG_CONVERT} -w 164 -h 314 -o ${ZANDREL_ICON_DIR}/wizard.png ${ZANDREL_ICON_DIR}/wizard.svg
  ${bmp_command}
  DEPENDS ${ZANDREL_ICON_DIR}/wizard.svg ${ZANDREL_ICON_DIR}/logo.svg
  COMMENT "Drawing the installer's picture"
  VERBATIM)

# Windows wants four numbers for the binary version: MAJOR,MINOR,PATCH,0.
if(ZANDREL_APP_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
  set(ZANDREL_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  set(ZANDREL_VERSION_DOTS "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
else()
  set(ZANDREL_VERSION_COMMAS "0,0,0,0")
  set(ZANDREL_VERSION_DOTS "0.0.0.0")
endif()
set(ZANDREL_RC_FILE ${CMAKE_BINARY_DIR}/generated/zandrel.rc)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/zandrel.rc.in ${ZANDREL_RC_FILE} @ONLY)
set_source_files_properties(${ZANDREL_RC_FILE} PROPERTIES OBJECT_DEPENDS ${ZANDREL_ICON_FILE})
target_sources(zandrel PRIVATE ${ZANDREL_RC_FILE})
add_dependencies(zandrel zandrel_icon)

# The installer and the zip. makensis comes from Debian's nsis package; a build without it (or
# without netpbm) still makes zandrel.exe and fails only this target, with a word on what is
# missing.
set(ZANDREL_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
set(ZANDREL_SETUP ${ZANDREL_PACKAGE_DIR}/zandrel-setup-${ZANDREL_APP_VERSION}.exe)
set(ZANDREL_ZIP ${ZANDREL_PACKAGE_DIR}/zandrel-${ZANDREL_APP_VERSION}-windows-x64.zip)
set(ZANDREL_NSI ${CMAKE_SOURCE_DIR}/packaging/windows/zandrel.nsi)
find_program(ZANDREL_MAKENSIS makensis)
if(ZANDREL_MAKENSIS)
  set(makensis_command ${ZANDREL_MAKENSIS})
else()
  set(makensis_command ${CMAKE_COMMAND} -E echo "makensis not found: run scripts/bootstrap (Debian package nsis)"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
add_custom_command(OUTPUT ${ZANDREL_SETUP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZANDREL_PACKAGE_DIR}
  COMMAND ${makensis_command} -V2 -INPUTCHARSET UTF8
    "-DVERSION=${ZANDREL_APP_VERSION}" "-DVERSION_DOTS=${ZANDREL_VERSION_DOTS}"
    "-DEXE=$<TARGET_FILE:zandrel>" "-DICON=${ZANDREL_ICON_FILE}" "-DWIZARD_BMP=${ZANDREL_WIZARD_BMP}"
    "-DWEBSITE=${ZANDREL_WEBSITE_URL}" "-DOUTFILE=${ZANDREL_SETUP}"
    ${ZANDREL_NSI}
  DEPENDS zandrel ${ZANDREL_NSI} ${ZANDREL_ICON_FILE} ${ZANDREL_WIZARD_BMP}
  COMMENT "Building the installer ${ZANDREL_SETUP}"
  VERBATIM)
# The zip holds zandrel.exe alone, at its top.
add_custom_command(OUTPUT ${ZANDREL_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZANDREL_PACKAGE_DIR}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${ZANDREL_ZIP}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${ZANDREL_ZIP} --format=zip $<TARGET_FILE_NAME:zandrel>
  WORKING_DIRECTORY $<TARGET_FILE_DIR:zandrel>
  DEPENDS zandrel
  COMMENT "Packing ${ZANDREL_ZIP}"
  VERBATIM)
add_custom_target(zandrel_package DEPENDS ${ZANDREL_SETUP} ${ZANDREL_ZIP})
