# A C host program in MSVC's ABI without MSVC: clang compiles it for the
# *-pc-windows-msvc target and lld-link links it against an import library
# in MSVC's format, with no C runtime (the host declares the few system
# functions it needs, tests/plain_output.h).
#
# livescan_msvc_abi_host(TARGET SOURCE file.c ENTRY function LIBRARY lib
#                        [DIRECTORY dir] [INCLUDES dir...] [DEFINES ...] [DEPENDS ...]
#                        PROGRAM variable)
# makes the target TARGET, built with ALL, and sets `variable` to the
# program's path (DIRECTORY, by default the current binary folder); to ""
# where clang or lld-link is missing, or llvm-dlltool for a library that
# this build makes (one that is there already, such as a kit's, needs none).
# The headers are looked for in INCLUDES, by default the project's include/
# and tests/.
find_program(LIVESCAN_CLANG NAMES clang clang-14 clang-15 clang-16)
find_program(LIVESCAN_LLD_LINK NAMES lld-link lld-link-14 lld-link-15 lld-link-16)
find_library(LIVESCAN_MINGW_KERNEL32 NAMES kernel32 REQUIRED)

function(livescan_msvc_abi_host target)
    cmake_parse_arguments(PARSE_ARGV 1 h "" "SOURCE;ENTRY;LIBRARY;DIRECTORY;PROGRAM" "INCLUDES;DEFINES;DEPENDS")
    if(NOT (LIVESCAN_CLANG AND LIVESCAN_LLD_LINK) OR (NOT LIVESCAN_LLVM_DLLTOOL AND NOT EXISTS ${h_LIBRARY}))
        message(STATUS "clang, lld-link or llvm-dlltool missing (Debian packages clang, lld, llvm): "
                       "no MSVC-ABI ${target} in this build")
        set(${h_PROGRAM} "" PARENT_SCOPE)
        return()
    endif()
    if(LIVESCAN_ARCH STREQUAL "x86")
        set(triple i686-pc-windows-msvc)
        # MinGW's import library of kernel32 has no safe exception handler table.
        set(safeseh /safeseh:no)
    else()
        set(triple x86_64-pc-windows-msvc)
        set(safeseh "")
    endif()
    if(NOT h_DIRECTORY)
        set(h_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    if(NOT h_INCLUDES)
        set(h_INCLUDES ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/tests)
    endif()
    list(TRANSFORM h_INCLUDES PREPEND -I)
    list(TRANSFORM h_DEFINES PREPEND -D)
    get_filename_component(library_name ${h_LIBRARY} NAME)
    set(object ${CMAKE_CURRENT_BINARY_DIR}/${target}.obj)
    set(program ${h_DIRECTORY}/${target}.exe)
    add_custom_command(
        OUTPUT ${program}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${h_DIRECTORY}
        COMMAND ${LIVESCAN_CLANG} --target=${triple} -O2 -ffreestanding -fno-builtin -Wall -Wextra -Werror ${h_DEFINES}
                ${h_INCLUDES} -c ${h_SOURCE} -o ${object}
        COMMAND ${LIVESCAN_LLD_LINK} /nologo /entry:${h_ENTRY} /subsystem:console /nodefaultlib ${safeseh}
                ${object} ${h_LIBRARY} ${LIVESCAN_MINGW_KERNEL32} /out:${program}
        DEPENDS ${h_SOURCE} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tests/plain_output.h ${h_DEPENDS}
        COMMENT "Building the MSVC-ABI ${target} (${triple}) against ${library_name}")
    add_custom_target(${target} ALL DEPENDS ${program})
    set(${h_PROGRAM} ${program} PARENT_SCOPE)
endfunction()
