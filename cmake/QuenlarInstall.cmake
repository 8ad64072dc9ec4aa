# SPDX-License-Identifier: MIT
# What `cmake --install` and the Debian package put on the system.
configure_file(${PROJECT_SOURCE_DIR}/resources/quenlar.desktop.in
    ${PROJECT_BINARY_DIR}/${QUENLAR_APP_ID}.desktop @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/quenlar.metainfo.xml.in
    ${PROJECT_BINARY_DIR}/${QUENLAR_APP_ID}.metainfo.xml @ONLY)

install(TARGETS quenlar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/${QUENLAR_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_BINARY_DIR}/${QUENLAR_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size IN LISTS QUENLAR_ICON_SIZES)
    install(FILES ${QUENLAR_ICON_DIR}/MAINICON-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME ${QUENLAR_APP_ID}.png)
endforeach()
install(FILES ${QUENLAR_ICON_SOURCE}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME ${QUENLAR_APP_ID}.svg)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME quenlar)
set(CPACK_PACKAGE_VENDOR "The Quenlar developers")
set(CPACK_PACKAGE_CONTACT "The Quenlar developers <quenlar@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "network data usage from your router, in the system tray")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Quenlar fetches a plain-text usage report from a web server on the local network every "
    "10 seconds and shows today's usage, the computed monthly maximum and this month's usage "
    "in a small window that hides to the system tray.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://github.com/quenlar/quenlar")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
