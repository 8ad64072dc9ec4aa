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

# Started at login, as the system's tray applets are: the session reads the system's autostart
# folder (/etc/xdg/autostart for a /usr install, as the package has it), and a user can switch
# it off in the session's settings. Relative where the configuration folder is, so --prefix moves
# it; GNUInstallDirs makes it /etc, not /usr/etc, for the /usr prefix.
if(CMAKE_INSTALL_FULL_SYSCONFDIR STREQUAL "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}")
    set(QUENLAR_AUTOSTART_DIR ${CMAKE_INSTALL_SYSCONFDIR}/xdg/autostart)
else()
    set(QUENLAR_AUTOSTART_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart)
endif()

# install_manifest.txt lists files only. Beside it, install_dirs.txt lists the folders that
# installs from this build made, deepest first, so that an uninstall can remove them and leave
# every folder that was there before; folders listed by an earlier install that are still
# there stay listed.
set(quenlar_install_dirs ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_DATADIR}/applications
    ${CMAKE_INSTALL_DATADIR}/metainfo ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DOCDIR}
    ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps ${QUENLAR_AUTOSTART_DIR})
foreach(size IN LISTS QUENLAR_ICON_SIZES)
    list(APPEND quenlar_install_dirs ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(CODE "
    set(listing \"${PROJECT_BINARY_DIR}/install_dirs.txt\")
    set(made)
    if(EXISTS \"\${listing}\")
        file(STRINGS \"\${listing}\" before)
        foreach(dir IN LISTS before)
            if(IS_DIRECTORY \"\${dir}\")
                list(APPEND made \"\${dir}\")
            endif()
        endforeach()
    endif()
    foreach(dir IN ITEMS ${quenlar_install_dirs})
        if(NOT IS_ABSOLUTE \"\${dir}\")
            set(dir \"\${CMAKE_INSTALL_PREFIX}/\${dir}\")
        endif()
        set(dir \"\$ENV{DESTDIR}\${dir}\")
        while(dir AND NOT EXISTS \"\${dir}\")
            list(APPEND made \"\${dir}\")
            get_filename_component(dir \"\${dir}\" DIRECTORY)
        endwhile()
    endforeach()
    list(REMOVE_DUPLICATES made)
    # A folder sorts after its parent, so descending order puts it first.
    list(SORT made ORDER DESCENDING)
    list(JOIN made \"\\n\" text)
    file(WRITE \"\${listing}\" \"\${text}\")
")

install(TARGETS quenlar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/${QUENLAR_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_BINARY_DIR}/${QUENLAR_APP_ID}.desktop DESTINATION ${QUENLAR_AUTOSTART_DIR})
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
