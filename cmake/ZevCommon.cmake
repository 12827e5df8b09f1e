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

# The run-time "images" folder is loaded by file path; every program of the project finds it beside itself,
# with logo.ico. The repository keeps ASCII file names; the program loads some icons under their Chinese names.
function(zev_copy_runtime_images target)
    set(renamed "question.svg=问号.svg" "trash.svg=垃圾桶.svg" "refresh.svg=刷新.svg" "check.png=对勾.png")
    set(out_dir "$<TARGET_FILE_DIR:${target}>")
    file(GLOB images CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/resources/images/*")
    set(copies)
    foreach(image IN LISTS images)
        get_filename_component(name "${image}" NAME)
        set(dest "${name}")
        foreach(pair IN LISTS renamed)
            string(REPLACE "=" ";" parts "${pair}")
            list(GET parts 0 from)
            list(GET parts 1 to)
            if(name STREQUAL from)
                set(dest "${to}")
            endif()
        endforeach()
        list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_if_different "${image}" "${out_dir}/images/${dest}")
    endforeach()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}/images"
        ${copies}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${PROJECT_SOURCE_DIR}/resources/logo.ico" "${out_dir}/logo.ico"
        VERBATIM)
endfunction()
