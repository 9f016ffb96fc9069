# The libraries the local capture service is built on, as targets
# livescan_microhttpd, livescan_jpeg and livescan_json; LIVESCAN_SERVICE_LIBRARIES
# says whether they were found.
#
# On Linux: Debian's packages libmicrohttpd-dev, libjpeg62-turbo-dev and
# nlohmann-json3-dev. For Windows: libmicrohttpd and libjpeg-turbo built
# statically from Debian's source packages by cmake/third_party/build_mingw.sh
# (the same cache, keyed by version and checksum, as the image library's
# codecs; the versions used go to third-party-service-versions.txt in the
# build tree), and nlohmann::json's headers from nlohmann-json3-dev, which
# need nothing of the system they are compiled for.
include_guard(GLOBAL)

set(LIVESCAN_SERVICE_LIBRARIES OFF)
find_package(Threads REQUIRED)
if(WIN32)
    if(EXISTS /usr/include/nlohmann/json.hpp)
        include(${PROJECT_SOURCE_DIR}/cmake/third_party/third_party.cmake)
        livescan_third_party(third-party-service-versions.txt libmicrohttpd libjpeg-turbo)
        add_library(livescan_microhttpd INTERFACE)
        target_include_directories(livescan_microhttpd SYSTEM INTERFACE ${prefix_libmicrohttpd}/include)
        target_link_libraries(livescan_microhttpd INTERFACE ${prefix_libmicrohttpd}/lib/libmicrohttpd.a ws2_32)
        add_library(livescan_jpeg INTERFACE)
        target_include_directories(livescan_jpeg SYSTEM INTERFACE ${prefix_libjpeg-turbo}/include)
        target_link_libraries(livescan_jpeg INTERFACE ${prefix_libjpeg-turbo}/lib/libjpeg.a)
        # The headers alone, without the rest of the build system's /usr/include.
        set(json_include ${CMAKE_BINARY_DIR}/nlohmann-json-include)
        file(MAKE_DIRECTORY ${json_include})
        file(CREATE_LINK /usr/include/nlohmann ${json_include}/nlohmann SYMBOLIC)
        add_library(livescan_json INTERFACE)
        target_include_directories(livescan_json SYSTEM INTERFACE ${json_include})
        set(LIVESCAN_SERVICE_LIBRARIES ON)
    endif()
else()
    find_package(PkgConfig QUIET)
    if(PkgConfig_FOUND)
        pkg_check_modules(MICROHTTPD QUIET IMPORTED_TARGET libmicrohttpd)
    endif()
    find_package(JPEG QUIET)
    find_package(nlohmann_json 3.10 QUIET)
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
