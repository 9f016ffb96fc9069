# The import libraries of livescan.dll for the kit, in lib/ of the build
# tree: livescan.lib in MSVC's format (llvm-dlltool) and liblivescan.dll.a in
# MinGW's (the toolchain's dlltool), both made from one livescan.def that
# write_import_def.cmake derives from livescan.h. On x86 they bind the stdcall
# names a caller of the header refers to (_LIVESCAN_Init@0) to the plain
# exports; on x64 the names are plain.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(machine i386)
    set(kill_at -k)
    set(dlltool_names i686-w64-mingw32-dlltool)
else()
    set(machine i386:x86-64)
    set(kill_at "")
    set(dlltool_names x86_64-w64-mingw32-dlltool)
endif()
find_program(LIVESCAN_MINGW_DLLTOOL NAMES ${dlltool_names} REQUIRED)
find_program(LIVESCAN_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16)

set(LIVESCAN_IMPORT_DIR ${CMAKE_BINARY_DIR}/lib)
set(import_def ${LIVESCAN_IMPORT_DIR}/livescan.def)
add_custom_command(
    OUTPUT ${import_def}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LIVESCAN_IMPORT_DIR}
    COMMAND ${CMAKE_COMMAND} -DHEADER=${PROJECT_SOURCE_DIR}/include/livescan.h
            -DEXPORTS_DEF=${PROJECT_SOURCE_DIR}/src/capture/livescan.def -DARCH=${LIVESCAN_ARCH}
            -DOUT=${import_def} -P ${PROJECT_SOURCE_DIR}/cmake/write_import_def.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/include/livescan.h ${PROJECT_SOURCE_DIR}/src/capture/livescan.def
            ${PROJECT_SOURCE_DIR}/cmake/write_import_def.cmake
    COMMENT "Writing the import definitions of livescan.dll (${LIVESCAN_ARCH})")
set(import_outputs ${import_def})

# dlltool names the library's symbols after the path it is given for it: a
# plain name, so that the library is the same from any build folder.
add_custom_command(
    OUTPUT ${LIVESCAN_IMPORT_DIR}/liblivescan.dll.a
    COMMAND ${LIVESCAN_MINGW_DLLTOOL} -d livescan.def -l liblivescan.dll.a ${kill_at}
    WORKING_DIRECTORY ${LIVESCAN_IMPORT_DIR}
    DEPENDS ${import_def}
    COMMENT "Making liblivescan.dll.a (${LIVESCAN_ARCH})")
list(APPEND import_outputs ${LIVESCAN_IMPORT_DIR}/liblivescan.dll.a)

if(LIVESCAN_LLVM_DLLTOOL)
    add_custom_command(
        OUTPUT ${LIVESCAN_IMPORT_DIR}/livescan.lib
        COMMAND ${LIVESCAN_LLVM_DLLTOOL} -m ${machine} -d ${import_def} -l ${LIVESCAN_IMPORT_DIR}/livescan.lib
                ${kill_at}
        DEPENDS ${import_def}
        COMMENT "Making livescan.lib (${LIVESCAN_ARCH})")
    list(APPEND import_outputs ${LIVESCAN_IMPORT_DIR}/livescan.lib)
else()
    message(STATUS "llvm-dlltool not found (Debian package llvm): no livescan.lib for MSVC callers in this build")
endif()
add_custom_target(livescan_import_libraries ALL DEPENDS ${import_outputs})
