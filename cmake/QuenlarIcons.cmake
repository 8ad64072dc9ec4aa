# SPDX-License-Identifier: MIT
# Renders the icon artwork into every size the program and the desktop use, so the window's
# icon, the tray icon and the installed theme icons all come from the one SVG.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

set(QUENLAR_ICON_SOURCE ${PROJECT_SOURCE_DIR}/resources/icons/quenlar.svg)
set(QUENLAR_ICON_DIR ${PROJECT_BINARY_DIR}/icons)
set(QUENLAR_ICONS)
foreach(size IN LISTS QUENLAR_ICON_SIZES)
    set(png ${QUENLAR_ICON_DIR}/MAINICON-${size}.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${QUENLAR_ICON_DIR}
        COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --format png
            --output ${png} ${QUENLAR_ICON_SOURCE}
        DEPENDS ${QUENLAR_ICON_SOURCE}
        COMMENT "Rendering the ${size}px icon"
        VERBATIM)
    list(APPEND QUENLAR_ICONS ${png})
endforeach()
