# One interface target carries the language level, warnings and Qt defines for every target of the project.
add_library(zev_options INTERFACE)
target_compile_features(zev_options INTERFACE cxx_std_20)
target_compile_definitions(zev_options INTERFACE
    QT_NO_KEYWORDS                 # GLib (through libvips) declares members named "signals"
    QT_NO_CAST_FROM_BYTEARRAY
    QT_USE_QSTRINGBUILDER
    ZEV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
)
target_compile_options(zev_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
if(ZEV_ASAN)
    target_compile_options(zev_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(zev_options INTERFACE -fsanitize=address,undefined)
endif()

# The run-time "images" folder is loaded by file path; every program of the project finds it beside itself.
function(zev_copy_runtime_images target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_directory
                "${PROJECT_SOURCE_DIR}/resources/images" "$<TARGET_FILE_DIR:${target}>/images"
        VERBATIM)
endfunction()
