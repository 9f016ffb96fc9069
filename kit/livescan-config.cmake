# The livescan kit's CMake package, for Windows programs of either width
# built with MinGW-w64 or in MSVC's ABI (MSVC, clang-cl, clang for
# *-pc-windows-msvc):
#
#   find_package(livescan 1.0 REQUIRED)
#   target_link_libraries(my_program PRIVATE livescan::livescan livescan::image)
#
# gives
#   livescan::livescan  livescan.h, the import library of the consumer's
#                       toolchain and architecture, and livescan.dll
#                       ($<TARGET_FILE:livescan::livescan>) to place beside
#                       the program
#   livescan::image     the same for the image library (quality, records,
#                       codecs): livescan_image.h, its import library and
#                       livescan_image.dll
#   LIVESCAN_ARCH       x86 or x64
#   LIVESCAN_DLL        the production livescan.dll of that architecture
#   LIVESCAN_SIM_DLL    the simulated-device livescan.dll of that
#                       architecture: place it beside the program instead of
#                       the production one to run without a device (both
#                       export the same 24 functions; the import library is
#                       the same)
#   LIVESCAN_IMAGE_DLL  livescan_image.dll of that architecture (one build:
#                       it needs no device, so none is simulated)
#   LIVESCAN_INCLUDE_DIR the folder of livescan.h and livescan_image.h
get_filename_component(_livescan_root "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT WIN32)
    set(livescan_FOUND FALSE)
    set(livescan_NOT_FOUND_MESSAGE "the livescan kit holds Windows DLLs; this build is for ${CMAKE_SYSTEM_NAME}")
    return()
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(LIVESCAN_ARCH x86)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(LIVESCAN_ARCH x64)
else()
    set(livescan_FOUND FALSE)
    set(livescan_NOT_FOUND_MESSAGE "enable C or C++ before find_package(livescan): the architecture comes from it")
    return()
endif()

# Each target's import library (MSVC's or MinGW's) and DLL.
if(MSVC OR CMAKE_C_SIMULATE_ID STREQUAL "MSVC" OR CMAKE_CXX_SIMULATE_ID STREQUAL "MSVC")
    set(_livescan_import_livescan "${_livescan_root}/lib/${LIVESCAN_ARCH}/livescan.lib")
    set(_livescan_import_image "${_livescan_root}/lib/${LIVESCAN_ARCH}/livescan_image.lib")
else()
    set(_livescan_import_livescan "${_livescan_root}/lib/${LIVESCAN_ARCH}/liblivescan.dll.a")
    set(_livescan_import_image "${_livescan_root}/lib/${LIVESCAN_ARCH}/liblivescan_image.dll.a")
endif()

set(LIVESCAN_INCLUDE_DIR "${_livescan_root}/include")
set(LIVESCAN_DLL "${_livescan_root}/bin/${LIVESCAN_ARCH}/livescan.dll")
set(LIVESCAN_SIM_DLL "${_livescan_root}/sim/${LIVESCAN_ARCH}/livescan.dll")
set(LIVESCAN_IMAGE_DLL "${_livescan_root}/bin/${LIVESCAN_ARCH}/livescan_image.dll")
set(_livescan_dll_livescan "${LIVESCAN_DLL}")
set(_livescan_dll_image "${LIVESCAN_IMAGE_DLL}")
foreach(_livescan_file "${LIVESCAN_INCLUDE_DIR}/livescan.h" "${LIVESCAN_INCLUDE_DIR}/livescan_image.h"
                       "${_livescan_import_livescan}" "${_livescan_import_image}" "${LIVESCAN_DLL}" "${LIVESCAN_SIM_DLL}"
                       "${LIVESCAN_IMAGE_DLL}")
    if(NOT EXISTS "${_livescan_file}")
        set(livescan_FOUND FALSE)
        set(livescan_NOT_FOUND_MESSAGE "the kit at ${_livescan_root} lacks ${_livescan_file}")
        return()
    endif()
endforeach()

foreach(_livescan_target livescan image)
    if(NOT TARGET livescan::${_livescan_target})
        add_library(livescan::${_livescan_target} SHARED IMPORTED)
        set_target_properties(livescan::${_livescan_target} PROPERTIES
            IMPORTED_LOCATION "${_livescan_dll_${_livescan_target}}"
            IMPORTED_IMPLIB "${_livescan_import_${_livescan_target}}"
            INTERFACE_INCLUDE_DIRECTORIES "${LIVESCAN_INCLUDE_DIR}")
    endif()
    unset(_livescan_dll_${_livescan_target})
    unset(_livescan_import_${_livescan_target})
endforeach()
unset(_livescan_target)
unset(_livescan_file)
unset(_livescan_root)
