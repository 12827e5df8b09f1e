# Every outside library the program uses, as imported targets. scripts/setup.sh installs them (Debian 12).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Sql Concurrent Test Svg)
find_package(nlohmann_json 3 REQUIRED)
find_package(pugixml REQUIRED)
find_package(Qt6Keychain REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(FREEXL REQUIRED IMPORTED_TARGET freexl)
pkg_check_modules(GSF REQUIRED IMPORTED_TARGET libgsf-1)
pkg_check_modules(LIBMOBI REQUIRED IMPORTED_TARGET libmobi)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(UCHARDET REQUIRED IMPORTED_TARGET uchardet)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)

# MuPDF is only shipped as static archives; its pkg-config file leaves out harfbuzz.
pkg_check_modules(MUPDF_STATIC REQUIRED mupdf)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
find_library(MUPDF_LIB mupdf PATHS /usr/lib REQUIRED)
find_library(MUPDF_THIRD_LIB mupdf-third PATHS /usr/lib REQUIRED)
add_library(zev_mupdf INTERFACE)
target_include_directories(zev_mupdf INTERFACE ${MUPDF_STATIC_INCLUDE_DIRS})
set(mupdf_extra ${MUPDF_STATIC_STATIC_LIBRARIES})
list(REMOVE_ITEM mupdf_extra mupdf mupdf-third)
target_link_libraries(zev_mupdf INTERFACE ${MUPDF_LIB} ${MUPDF_THIRD_LIB} ${mupdf_extra} PkgConfig::HARFBUZZ)

# llama.cpp is built by scripts/build-llama.sh into a cache folder outside the clone.
set(ZEV_LLAMA_PREFIX "$ENV{ZEV_LLAMA_PREFIX}" CACHE PATH "Install prefix of the llama.cpp build")
if(NOT ZEV_LLAMA_PREFIX OR NOT EXISTS "${ZEV_LLAMA_PREFIX}/.complete")
    message(FATAL_ERROR "ZEV_LLAMA_PREFIX must name a finished llama.cpp build (run scripts/setup.sh)")
endif()
find_path(LLAMA_INCLUDE_DIR llama.h PATHS "${ZEV_LLAMA_PREFIX}/include" NO_DEFAULT_PATH REQUIRED)
find_path(MTMD_INCLUDE_DIR mtmd.h PATHS "${ZEV_LLAMA_PREFIX}/include" NO_DEFAULT_PATH REQUIRED)
foreach(lib llama ggml ggml-base mtmd)
    string(MAKE_C_IDENTIFIER "${lib}" var)
    find_library(ZEV_LIB_${var} ${lib} PATHS "${ZEV_LLAMA_PREFIX}/lib" NO_DEFAULT_PATH REQUIRED)
endforeach()
add_library(zev_llama INTERFACE)
target_include_directories(zev_llama INTERFACE "${LLAMA_INCLUDE_DIR}" "${MTMD_INCLUDE_DIR}")
target_link_libraries(zev_llama INTERFACE ${ZEV_LIB_mtmd} ${ZEV_LIB_llama} ${ZEV_LIB_ggml} ${ZEV_LIB_ggml_base})
set(ZEV_LLAMA_SERVER "${ZEV_LLAMA_PREFIX}/bin/llama-server")
# Programs of the build find the cached libraries without LD_LIBRARY_PATH.
list(APPEND CMAKE_BUILD_RPATH "${ZEV_LLAMA_PREFIX}/lib")

set(ZEV_CORE_PUBLIC_LIBS
    PkgConfig::CURL PkgConfig::LIBZIP pugixml::pugixml PkgConfig::FREEXL PkgConfig::GSF PkgConfig::LIBMOBI
    PkgConfig::ICU PkgConfig::LIBXML2 PkgConfig::VIPS PkgConfig::XLSXWRITER PkgConfig::SQLITE Qt6Keychain::Qt6Keychain
    OpenSSL::Crypto Threads::Threads zev_mupdf zev_llama ${CMAKE_DL_LIBS})
# Only the text decoding includes uchardet.
set(ZEV_CORE_PRIVATE_LIBS PkgConfig::UCHARDET)
