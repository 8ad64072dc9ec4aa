# SPDX-License-Identifier: MIT
# Renders the icon artwork into every size the program and the desktop use, so the window's
# icon, the tray icon and the installed theme icons all come from the one SVG. The desktop gets
# the PNGs; the program gets their pixels as it draws them, so that it decodes nothing at start.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

add_executable(quenlar-iconpixels ${CMAKE_CURRENT_LIST_DIR}/iconpixels.cpp)
target_link_libraries(quenlar-iconpixels PRIVATE Qt6::Gui quenlar_flags)

set(QUENLAR_ICON_SOURCE ${PROJECT_SOURCE_DIR}/resources/icons/quenlar.svg)
# The icon the tray shows once its figures are old, rendered the same way.
set(QUENLAR_STALE_ICON_SOURCE ${PROJECT_SOURCE_DIR}/resources/icons/quenlar-stale.svg)
set(QUENLAR_ICON_DIR ${PROJECT_BINARY_DIR}/icons)
set(QUENLAR_ICONS)
set(QUENLAR_ICON_PIXELS)
foreach(artwork MAINICON STALEICON)
    set(source ${QUENLAR_ICON_SOURCE})
    if(artwork STREQUAL STALEICON)
        set(source ${QUENLAR_STALE_ICON_SOURCE})
    endif()
    foreach(size IN LISTS QUENLAR_ICON_SIZES)
        set(png ${QUENLAR_ICON_DIR}/${artwork}-${size}.png)
        set(pixels ${QUENLAR_ICON_DIR}/${artwork}-${size}.argb32)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${QUENLAR_ICON_DIR}
            COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --format png
                --output ${png} ${source}
            DEPENDS ${source}
            COMMENT "Rendering the ${size}px ${artwork}"
            VERBATIM)
        add_custom_command(OUTPUT ${pixels}
            COMMAND quenlar-iconpixels ${png} ${pixels}
            DEPENDS ${png} quenlar-iconpixels
            COMMENT "Writing the ${size}px ${artwork}'s pixels"
            VERBATIM)
        list(APPEND QUENLAR_ICONS ${png})
        list(APPEND QUENLAR_ICON_PIXELS ${pixels})
    endforeach()
endforeach()
# For what is built elsewhere from the PNGs.
add_custom_target(quenlar_rendered_icons DEPENDS ${QUENLAR_ICONS})
