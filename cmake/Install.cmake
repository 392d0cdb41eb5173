# Desktop integration: the application menu entry and its icon (the front end's logo), in the
# freedesktop locations under the install prefix.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zandrel.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/frontend/public/logo.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME zandrel.svg)
