# The import libraries of the DLLs for the kit, in lib/ of the build tree: for
# each DLL NAME.dll, NAME.lib in MSVC's format (llvm-dlltool) and libNAME.dll.a
# in MinGW's (the toolchain's dlltool), both made from one NAME.def that
# write_import_def.cmake derives from the DLL's header. On x86 they bind the
# stdcall names a caller of the header refers to (_LIVESCAN_Init@0) to the
# plain exports; on x64 the names are plain.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(LIVESCAN_IMPORT_MACHINE i386)
    set(LIVESCAN_IMPORT_KILL_AT -k)
    set(dlltool_names i686-w64-mingw32-dlltool)
else()
    set(LIVESCAN_IMPORT_MACHINE i386:x86-64)
    set(LIVESCAN_IMPORT_KILL_AT "")
    set(dlltool_names x86_64-w64-mingw32-dlltool)
endif()
find_program(LIVESCAN_MINGW_DLLTOOL NAMES ${dlltool_names} REQUIRED)
find_program(LIVESCAN_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16)
if(NOT LIVESCAN_LLVM_DLLTOOL)
    message(STATUS "llvm-dlltool not found (Debian package llvm): no .lib import libraries for MSVC callers in this build")
endif()
set(LIVESCAN_IMPORT_DIR ${CMAKE_BINARY_DIR}/lib)

# livescan_import_libraries(NAME HEADER EXPORTS_DEF API PREFIX COUNT): the
# target NAME_import_libraries, built with ALL.
function(livescan_import_libraries name header exports_def api prefix count)
    set(import_def ${LIVESCAN_IMPORT_DIR}/${name}.def)
    add_custom_command(
        OUTPUT ${import_def}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${LIVESCAN_IMPORT_DIR}
        COMMAND ${CMAKE_COMMAND} -DHEADER=${header} -DEXPORTS_DEF=${exports_def} -DARCH=${LIVESCAN_ARCH}
                -DAPI=${api} -DPREFIX=${prefix} -DCOUNT=${count} -DOUT=${import_def}
                -P ${PROJECT_SOURCE_DIR}/cmake/write_import_def.cmake
        DEPENDS ${header} ${exports_def} ${PROJECT_SOURCE_DIR}/cmake/write_import_def.cmake
        COMMENT "Writing the import definitions of ${name}.dll (${LIVESCAN_ARCH})")
    set(outputs ${import_def})

    # dlltool names the library's symbols after the path it is given for it:
    # a plain name, so that the library is the same from any build folder.
    add_custom_command(
        OUTPUT ${LIVESCAN_IMPORT_DIR}/lib${name}.dll.a
        COMMAND ${LIVESCAN_MINGW_DLLTOOL} -d ${name}.def -l lib${name}.dll.a ${LIVESCAN_IMPORT_KILL_AT}
        WORKING_DIRECTORY ${LIVESCAN_IMPORT_DIR}
        DEPENDS ${import_def}
        COMMENT "Making lib${name}.dll.a (${LIVESCAN_ARCH})")
    list(APPEND outputs ${LIVESCAN_IMPORT_DIR}/lib${name}.dll.a)

    if(LIVESCAN_LLVM_DLLTOOL)
        add_custom_command(
            OUTPUT ${LIVESCAN_IMPORT_DIR}/${name}.lib
            COMMAND ${LIVESCAN_LLVM_DLLTOOL} -m ${LIVESCAN_IMPORT_MACHINE} -d ${import_def}
                    -l ${LIVESCAN_IMPORT_DIR}/${name}.lib ${LIVESCAN_IMPORT_KILL_AT}
            DEPENDS ${import_def}
            COMMENT "Making ${name}.lib (${LIVESCAN_ARCH})")
        list(APPEND outputs ${LIVESCAN_IMPORT_DIR}/${name}.lib)
    endif()
    add_custom_target(${name}_import_libraries ALL DEPENDS ${outputs})
endfunction()

livescan_import_libraries(livescan ${PROJECT_SOURCE_DIR}/include/livescan.h
    ${PROJECT_SOURCE_DIR}/src/capture/livescan.def LIVESCAN_API LIVESCAN_ 24)
