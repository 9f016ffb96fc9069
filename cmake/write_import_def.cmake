# Writes the module-definition file an import library of one of the DLLs is
# made from, for one architecture, out of the prototypes in its header:
#
#   cmake -DHEADER=include/livescan.h -DEXPORTS_DEF=src/capture/livescan.def
#         -DARCH=x86|x64 -DOUT=livescan.def [-DAPI=LIVESCAN_API -DPREFIX=LIVESCAN_
#         -DCOUNT=24] -P write_import_def.cmake
#
# API is the header's calling-convention macro, PREFIX the functions' common
# prefix, COUNT the number of functions the header must declare (0: any). The
# defaults are livescan.h's. A DLL whose exports two headers declare names
# the second with HEADER2, API2, PREFIX2 and COUNT2 (livescan.dll: livescan.h
# and livescan_ex.h). Each prototype is one line ending in its ordinal,
# `/* @N */`; every parameter is an int or a pointer.
#
# On x86 each function is named as a caller of the header refers to it, with
# its stdcall argument size (LIVESCAN_GetFPBmpData@8: every parameter is 32
# bits); the import library binds that name to the DLL's plain export name
# (dlltool -k). On x64 there is no stdcall and the names are plain. The
# ordinals are the header's, held against the DLL's own .def: a function
# added to one and not the other stops the build.
cmake_minimum_required(VERSION 3.25)
foreach(var HEADER EXPORTS_DEF ARCH OUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "write_import_def.cmake: ${var} is not set")
    endif()
endforeach()
if(NOT DEFINED API)
    set(API LIVESCAN_API)
endif()
if(NOT DEFINED PREFIX)
    set(PREFIX LIVESCAN_)
endif()
if(NOT DEFINED COUNT)
    set(COUNT 24)
endif()

# The prototypes of one header, each checked for its count.
function(read_prototypes file api prefix count out)
    file(READ "${file}" text)
    # A semicolon would cut a CMake list; the prototypes are matched without them.
    string(REPLACE ";" "" text "${text}")
    string(REGEX MATCHALL "${api} ${prefix}[A-Za-z0-9]+\\([^)]*\\) */\\* @[0-9]+ \\*/" found "${text}")
    list(LENGTH found n)
    if(n EQUAL 0 OR (NOT count EQUAL 0 AND NOT n EQUAL count))
        message(FATAL_ERROR "${file} declares ${n} functions, not ${count}")
    endif()
    list(TRANSFORM found REPLACE "^${api} " "")
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

read_prototypes("${HEADER}" "${API}" "${PREFIX}" "${COUNT}" prototypes)
set(prefixes "${PREFIX}")
if(DEFINED HEADER2)
    read_prototypes("${HEADER2}" "${API2}" "${PREFIX2}" "${COUNT2}" more)
    list(APPEND prototypes ${more})
    list(APPEND prefixes "${PREFIX2}")
endif()
string(REPLACE ";" "|" prefix_pattern "${prefixes}")

file(STRINGS "${EXPORTS_DEF}" export_lines REGEX "^ +(${prefix_pattern})[A-Za-z0-9]+ @[0-9]+$")
file(STRINGS "${EXPORTS_DEF}" library_line REGEX "^LIBRARY ")
string(REGEX REPLACE "^LIBRARY +" "" library "${library_line}")
set(exports "")
foreach(line IN LISTS export_lines)
    string(STRIP "${line}" line)
    list(APPEND exports "${line}")
endforeach()

set(body "")
set(seen "")
foreach(prototype IN LISTS prototypes)
    string(REGEX MATCH "((${prefix_pattern})[A-Za-z0-9]+)\\(([^)]*)\\) */\\* @([0-9]+)" _ "${prototype}")
    set(name ${CMAKE_MATCH_1})
    set(arguments "${CMAKE_MATCH_3}")
    set(ordinal ${CMAKE_MATCH_4})
    if(NOT "${name} @${ordinal}" IN_LIST exports)
        message(FATAL_ERROR "${HEADER} declares ${name} @${ordinal}, which ${EXPORTS_DEF} does not export")
    endif()
    list(APPEND seen "${name} @${ordinal}")
    if(ARCH STREQUAL "x86")
        if(arguments STREQUAL "void")
            set(bytes 0)
        else()
            string(REGEX REPLACE "[^,]" "" commas "${arguments}")
            string(LENGTH "${commas}" count)
            math(EXPR bytes "4 * (${count} + 1)")
        endif()
        string(APPEND body "    ${name}@${bytes} @${ordinal}\n")
    elseif(ARCH STREQUAL "x64")
        string(APPEND body "    ${name} @${ordinal}\n")
    else()
        message(FATAL_ERROR "write_import_def.cmake: ARCH is x86 or x64, not ${ARCH}")
    endif()
endforeach()

foreach(export IN LISTS exports)
    if(NOT export IN_LIST seen)
        message(FATAL_ERROR "${EXPORTS_DEF} exports ${export}, which ${HEADER} does not declare")
    endif()
endforeach()

if(ARCH STREQUAL "x86")
    set(comment "; ${library} for 32-bit processes. The functions are stdcall: each is
; named here as a caller of its header refers to it (_${PREFIX}Name@8 in the
; object file), and the import libraries made from this file bind those names
; to the DLL's undecorated exports, at these ordinals.
;   llvm-dlltool -m i386 -d FILE.def -l FILE.lib -k
;   i686-w64-mingw32-dlltool -d FILE.def -l libFILE.dll.a -k
")
else()
    set(comment "; ${library} for 64-bit processes: one calling convention, plain names.
;   llvm-dlltool -m i386:x86-64 -d FILE.def -l FILE.lib
;   x86_64-w64-mingw32-dlltool -d FILE.def -l libFILE.dll.a
")
endif()
file(WRITE "${OUT}.tmp" "${comment}LIBRARY ${library}\nEXPORTS\n${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
