# SPDX-License-Identifier: MIT
# What `cmake --install` and the Debian package (debian/) put on the system.
# qt_standard_project_setup() includes it too; said here, where its paths are used.
include(GNUInstallDirs)
configure_file(${PROJECT_SOURCE_DIR}/resources/quenlar.desktop.in
    ${PROJECT_BINARY_DIR}/${QUENLAR_APP_ID}.desktop @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/quenlar.metainfo.xml.in
    ${PROJECT_BINARY_DIR}/${QUENLAR_APP_ID}.metainfo.xml @ONLY)
# The manual page names the address this build fetches.
configure_file(${PROJECT_SOURCE_DIR}/resources/quenlar.1.in ${PROJECT_BINARY_DIR}/quenlar.1 @ONLY)

install(TARGETS quenlar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/${QUENLAR_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_BINARY_DIR}/${QUENLAR_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_BINARY_DIR}/quenlar.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The icon, and the one the tray shows once the figures are old, named so a theme can replace it.
foreach(size IN LISTS QUENLAR_ICON_SIZES)
    install(FILES ${QUENLAR_ICON_DIR}/MAINICON-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME ${QUENLAR_APP_ID}.png)
    install(FILES ${QUENLAR_ICON_DIR}/STALEICON-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME ${QUENLAR_APP_ID}-stale.png)
endforeach()
install(FILES ${QUENLAR_ICON_SOURCE}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME ${QUENLAR_APP_ID}.svg)
install(FILES ${QUENLAR_STALE_ICON_SOURCE}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME ${QUENLAR_APP_ID}-stale.svg)
# For panels that draw their icons in one colour (dark panels, monochrome trays).
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/quenlar-symbolic.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps
    RENAME ${QUENLAR_APP_ID}-symbolic.svg)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/quenlar-stale-symbolic.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps
    RENAME ${QUENLAR_APP_ID}-stale-symbolic.svg)
# The Debian package carries the licence in its copyright file instead.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
