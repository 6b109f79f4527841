# The program's icon is drawn once as SVG; its pixel sizes are made from it at build time. Included
# from the top level, so that the core library gets the rule that makes its window icon header.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_name com.calvora.Calvora)
set(icon_source "${CMAKE_CURRENT_SOURCE_DIR}/icons/${icon_name}.svg")
set(icon_directory "${CMAKE_CURRENT_BINARY_DIR}/icons")
set(icon_pictures)
foreach(size 32 128 256)
    set(picture "${icon_directory}/${size}x${size}.png")
    add_custom_command(OUTPUT "${picture}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${icon_directory}"
        COMMAND "${RSVG_CONVERT}" --width ${size} --height ${size} --output "${picture}" "${icon_source}"
        DEPENDS "${icon_source}"
        VERBATIM)
    list(APPEND icon_pictures "${picture}")
    install(FILES "${picture}" DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${icon_name}.png)
endforeach()
install(FILES "${icon_source}" DESTINATION share/icons/hicolor/scalable/apps)
add_custom_target(calvora_icons ALL DEPENDS ${icon_pictures})

# The window icon: the 32-pixel picture as raw RGBA inside the program.
set(window_icon_header "${CMAKE_CURRENT_BINARY_DIR}/generated/config/window_icon.hpp")
add_custom_command(OUTPUT "${window_icon_header}"
    COMMAND embed_window_icon "${icon_directory}/32x32.png" "${window_icon_header}"
    DEPENDS embed_window_icon "${icon_directory}/32x32.png"
    VERBATIM)
target_sources(calvora_core PRIVATE "${window_icon_header}")
