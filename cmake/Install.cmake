# cmake --install <build> --prefix P lays out the program's folder in
# P/lib/ravelin (the program, its libraries, the engine, the suite's
# stand-ins and the string file, found beside each other through $ORIGIN),
# a command P/bin/ravelin, a desktop entry and an icon.
include(GNUInstallDirs)
set(RAVELIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/ravelin)
set(RAVELIN_INSTALLED_TARGETS ravelin ravelin-suite-browser ravelin-suite-settings ravelin-suite-setup ravelin-reg
  QVLMPThumb platform rysuite zucommon Tesvane Varnhold Quillmere)
# They live side by side in the program's folder in the build tree too:
# built with the installed run path ($ORIGIN), they name no build tree and
# never look in the current folder.
set_target_properties(${RAVELIN_INSTALLED_TARGETS} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)

install(TARGETS ravelin ravelin-suite-browser ravelin-suite-settings ravelin-suite-setup ravelin-reg QVLMPThumb
  RUNTIME DESTINATION ${RAVELIN_INSTALL_DIR})
install(TARGETS platform rysuite zucommon Tesvane
  LIBRARY DESTINATION ${RAVELIN_INSTALL_DIR})
install(TARGETS Varnhold LIBRARY DESTINATION ${RAVELIN_INSTALL_DIR})
# The frame converter is the suite's: the engine loads it from the suite's folder.
install(TARGETS Quillmere LIBRARY DESTINATION ${RAVELIN_INSTALL_DIR}/suite)
install(FILES ${CMAKE_SOURCE_DIR}/app/RavelinStrings.xml DESTINATION ${RAVELIN_INSTALL_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/platform/suite-components/stand-ins/Version.txt
  DESTINATION ${RAVELIN_INSTALL_DIR}/suite)
install(FILES ${CMAKE_SOURCE_DIR}/app/desktop/ravelin.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The command and the desktop entry name the installed program by its
# absolute path, so that any prefix works from the menu.
install(CODE "
  set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${_root}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK \"../${RAVELIN_INSTALL_DIR}/ravelin\" \"\${_root}/${CMAKE_INSTALL_BINDIR}/ravelin\" SYMBOLIC)
  set(RAVELIN_EXEC \"\${CMAKE_INSTALL_PREFIX}/${RAVELIN_INSTALL_DIR}/ravelin\")
  set(RAVELIN_ICON \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps/ravelin.svg\")
  configure_file(\"${CMAKE_SOURCE_DIR}/app/desktop/ravelin.desktop.in\"
    \"\${_root}/${CMAKE_INSTALL_DATADIR}/applications/ravelin.desktop\" @ONLY)
  message(STATUS \"Installing: \${_root}/${CMAKE_INSTALL_DATADIR}/applications/ravelin.desktop\")
")
