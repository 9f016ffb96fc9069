# Checks livescan.dll as a host sees it:
#  - format: FORMAT as objdump names it, pei-i386 (PE32, for 32-bit
#    processes) or pei-x86-64 (PE32+, for 64-bit ones);
#  - exports: exactly the 24 interface names, undecorated, at ordinals 1 to 24,
#    and the extended interface's 25 (livescan_ex.h) at ordinals 25 to 49;
#  - imports: Windows system DLLs only (a fully static build: no libgcc,
#    libstdc++ or libwinpthread DLL), with the CM_ functions taken from
#    cfgmgr32.dll and HidP_GetCaps from hid.dll.
# Run as: cmake -DOBJDUMP=<objdump> -DDLL=<livescan.dll> -DFORMAT=<format> -P check_dll_tables.cmake
cmake_minimum_required(VERSION 3.25)

set(expected_names
    LIVESCAN_Init LIVESCAN_Close LIVESCAN_GetChannelCount LIVESCAN_SetBright
    LIVESCAN_SetContrast LIVESCAN_GetBright LIVESCAN_GetContrast LIVESCAN_GetMaxImageSize
    LIVESCAN_GetCaptWindow LIVESCAN_SetCaptWindow LIVESCAN_Setup LIVESCAN_BeginCapture
    LIVESCAN_GetFPRawData LIVESCAN_GetFPBmpData LIVESCAN_EndCapture LIVESCAN_IsSupportSetup
    LIVESCAN_GetVersion LIVESCAN_GetDesc LIVESCAN_GetErrorInfo LIVESCAN_SetBufferEmpty
    LIVESCAN_GetDeviceSerialNumber LIVESCAN_SetBeep LIVESCAN_CheckFinger LIVESCAN_RawToBmp
    LSX_GetVersion LSX_ResultText LSX_FeedbackText LSX_ListReaders LSX_OpenReader LSX_CloseReader
    LSX_GetReaderInfo LSX_GetSerialBlock LSX_GetDescription LSX_GetBrightness LSX_SetBrightness
    LSX_GetContrast LSX_SetContrast LSX_Beep LSX_FingerPresent LSX_Capture LSX_AutoCapture
    LSX_StartPreview LSX_StopPreview LSX_NewCancel LSX_RaiseCancel LSX_ResetCancel LSX_FreeCancel
    LSX_WatchReaders LSX_StopWatching)
# Lower case; every one ships with Windows.
set(system_dlls kernel32.dll user32.dll advapi32.dll msvcrt.dll setupapi.dll cfgmgr32.dll hid.dll ntdll.dll)

if(NOT EXISTS "${DLL}")
    message(FATAL_ERROR "no DLL at ${DLL}")
endif()
execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed (${rc})")
endif()
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(errors "")
if(FORMAT STREQUAL "pei-x86-64")
    set(magic 020b)  # PE32+
elseif(FORMAT STREQUAL "pei-i386")
    set(magic 010b)  # PE32
else()
    message(FATAL_ERROR "FORMAT must be pei-i386 or pei-x86-64, not '${FORMAT}'")
endif()
if(NOT dump MATCHES "file format ${FORMAT}\n" OR NOT dump MATCHES "\nMagic\t+${magic}\t")
    list(APPEND errors "not a ${FORMAT} image with optional header magic ${magic}")
endif()

set(section "")
set(base "")
set(address_count 0)
set(exported "")        # "ordinal=name" pairs
set(dll "")
set(imports "")         # "dll:function" pairs, dll in lower case
set(import_dlls "")
foreach(line IN LISTS lines)
    if(line MATCHES "Export Address Table -- Ordinal Base ([0-9]+)")
        set(base ${CMAKE_MATCH_1})
        set(section addresses)
    elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
        set(section names)
    elseif(line MATCHES "The Import Tables")
        set(section imports)
    elseif(line MATCHES "^The Function Table|^There is|^PE File Base Relocations|^Sections:")
        set(section "")
    elseif(section STREQUAL "addresses" AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] \\+base\\[ *[0-9]+\\]")
        math(EXPR address_count "${address_count} + 1")
    elseif(section STREQUAL "names" AND line MATCHES "^[ \t]*\\[ *([0-9]+)\\] ([^ \t]+)")
        math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
        list(APPEND exported "${ordinal}=${CMAKE_MATCH_2}")
    elseif(section STREQUAL "imports" AND line MATCHES "DLL Name: ([^ \t]+)")
        string(TOLOWER "${CMAKE_MATCH_1}" dll)
        list(APPEND import_dlls "${dll}")
    elseif(section STREQUAL "imports" AND dll AND line MATCHES "^[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+([A-Za-z_][A-Za-z0-9_@]*)")
        list(APPEND imports "${dll}:${CMAKE_MATCH_1}")
    endif()
endforeach()

if(NOT base STREQUAL "1")
    list(APPEND errors "ordinal base is '${base}', not 1")
endif()
list(LENGTH exported name_count)
if(NOT address_count EQUAL 49 OR NOT name_count EQUAL 49)
    list(APPEND errors "${address_count} exports with ${name_count} names, expected 49 of each")
endif()
set(ordinal 0)
foreach(name IN LISTS expected_names)
    math(EXPR ordinal "${ordinal} + 1")
    if(NOT "${ordinal}=${name}" IN_LIST exported)
        list(APPEND errors "${name} is not exported at ordinal ${ordinal}")
    endif()
endforeach()
foreach(pair IN LISTS exported)
    if(pair MATCHES "@")
        list(APPEND errors "decorated export ${pair}")
    endif()
endforeach()

if(NOT import_dlls)
    list(APPEND errors "no import table found")
endif()
foreach(name IN LISTS import_dlls)
    if(NOT name IN_LIST system_dlls)
        list(APPEND errors "imports ${name}, which is not a Windows system DLL")
    endif()
endforeach()
foreach(function CM_Get_Parent CM_Get_Device_ID_Size CM_Get_Device_IDA)
    if(NOT "cfgmgr32.dll:${function}" IN_LIST imports)
        list(APPEND errors "${function} is not imported from cfgmgr32.dll")
    endif()
endforeach()
if(NOT "hid.dll:HidP_GetCaps" IN_LIST imports)
    list(APPEND errors "HidP_GetCaps is not imported from hid.dll")
endif()

if(errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR "livescan.dll tables:\n  ${text}")
endif()
list(JOIN import_dlls " " text)
message(STATUS "${FORMAT}: 24 exports at ordinals 1-24 and 25 at 25-49; imports: ${text}")
