# The libraries the local capture service is built on, as targets
# livescan_microhttpd, livescan_jpeg and livescan_json; LIVESCAN_SERVICE_LIBRARIES
# says whether they were found.
#
# On Linux: Debian's packages libmicrohttpd-dev, libjpeg62-turbo-dev and
# nlohmann-json3-dev.
include_guard(GLOBAL)

set(LIVESCAN_SERVICE_LIBRARIES OFF)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 QUIET)
if(NOT WIN32)
    find_package(PkgConfig QUIET)
    if(PkgConfig_FOUND)
        pkg_check_modules(MICROHTTPD QUIET IMPORTED_TARGET libmicrohttpd)
    endif()
    find_package(JPEG QUIET)
    if(MICROHTTPD_FOUND AND JPEG_FOUND AND nlohmann_json_FOUND)
        add_library(livescan_microhttpd INTERFACE)
        target_link_libraries(livescan_microhttpd INTERFACE PkgConfig::MICROHTTPD)
        add_library(livescan_jpeg INTERFACE)
        target_link_libraries(livescan_jpeg INTERFACE JPEG::JPEG)
        add_library(livescan_json INTERFACE)
        target_link_libraries(livescan_json INTERFACE nlohmann_json::nlohmann_json)
        set(LIVESCAN_SERVICE_LIBRARIES ON)
    endif()
endif()
if(NOT LIVESCAN_SERVICE_LIBRARIES)
    message(WARNING "livescan-service is not built: it needs libmicrohttpd, libjpeg-turbo and nlohmann::json "
                    "(Debian packages libmicrohttpd-dev, libjpeg62-turbo-dev, nlohmann-json3-dev)")
endif()
