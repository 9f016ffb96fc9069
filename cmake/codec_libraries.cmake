# libpng and OpenJPEG for the image library, as targets livescan_png and
# livescan_openjpeg.
#
# On Linux: Debian's packages (libpng-dev, libopenjp2-7-dev). For Windows:
# static MinGW-w64 builds from Debian's source packages, made by
# cmake/third_party/build_mingw.sh at configure time into a cache outside
# the tree (LIVESCAN_THIRD_PARTY_CACHE, default
# ${XDG_CACHE_HOME:-$HOME/.cache}/livescan/third-party), keyed by each
# source package's version and checksum; zlib is Debian's MinGW build.
# Which versions were used is written to third-party-versions.txt in the
# build tree.
if(TARGET livescan_png)
    return()
endif()

if(WIN32)
    include(${PROJECT_SOURCE_DIR}/cmake/third_party/third_party.cmake)
    livescan_third_party(third-party-versions.txt libpng1.6 openjpeg2)
    file(GLOB png_library ${prefix_libpng1.6}/lib/libpng*.a)
    list(FILTER png_library EXCLUDE REGEX "\\.dll\\.a$")
    list(GET png_library 0 png_library)
    add_library(livescan_png INTERFACE)
    target_include_directories(livescan_png SYSTEM INTERFACE ${prefix_libpng1.6}/include)
    target_link_libraries(livescan_png INTERFACE ${png_library} /usr/${triplet}/lib/libz.a)
    file(GLOB openjpeg_include ${prefix_openjpeg2}/include/openjpeg-*)
    add_library(livescan_openjpeg INTERFACE)
    target_include_directories(livescan_openjpeg SYSTEM INTERFACE ${openjpeg_include})
    target_compile_definitions(livescan_openjpeg INTERFACE OPJ_STATIC)
    target_link_libraries(livescan_openjpeg INTERFACE ${prefix_openjpeg2}/lib/libopenjp2.a)
else()
    find_package(PNG)
    find_package(OpenJPEG CONFIG QUIET)
    if(NOT PNG_FOUND OR NOT OpenJPEG_FOUND)
        message(FATAL_ERROR "The image library needs libpng and OpenJPEG: install the Debian packages libpng-dev "
                            "and libopenjp2-7-dev")
    endif()
    add_library(livescan_png INTERFACE)
    target_link_libraries(livescan_png INTERFACE PNG::PNG)
    add_library(livescan_openjpeg INTERFACE)
    target_include_directories(livescan_openjpeg SYSTEM INTERFACE ${OPENJPEG_INCLUDE_DIRS})
    target_link_libraries(livescan_openjpeg INTERFACE openjp2)
endif()
