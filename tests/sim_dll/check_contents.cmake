# The production DLL holds no simulation: neither the configuration's
# variable or file name nor any of the simulated devices' code (their class
# names, which their type information and debug records carry). The
# simulated-device DLL holds every one of them, which shows the check can
# find them.
#   cmake -DPRODUCTION=<livescan.dll> -DSIMULATED=<sim/livescan.dll> -P check_contents.cmake
cmake_minimum_required(VERSION 3.25)

set(markers LIVESCAN_SIM livescan-sim.txt SimHidCaptureDevice SimStorageDevice SimProxyService SimPlatform)
list(JOIN markers "|" pattern)
string(REPLACE "." "\\." pattern "${pattern}")

# The markers in `dll`, as ASCII text or as UTF-16LE text.
function(markers_in dll out)
    if(NOT EXISTS "${dll}")
        message(FATAL_ERROR "no DLL at ${dll}")
    endif()
    set(found "")
    foreach(encoding "" UTF-16LE)
        if(encoding)
            file(STRINGS "${dll}" texts ENCODING ${encoding} REGEX "${pattern}")
        else()
            file(STRINGS "${dll}" texts REGEX "${pattern}")
        endif()
        foreach(marker IN LISTS markers)
            foreach(text IN LISTS texts)
                string(FIND "${text}" "${marker}" at)
                if(NOT at EQUAL -1)
                    list(APPEND found "${marker}")
                    break()
                endif()
            endforeach()
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES found)
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

markers_in("${PRODUCTION}" in_production)
markers_in("${SIMULATED}" in_simulated)
set(errors "")
if(in_production)
    list(JOIN in_production ", " text)
    string(APPEND errors "the production DLL ${PRODUCTION} holds: ${text}\n")
endif()
foreach(marker IN LISTS markers)
    if(NOT marker IN_LIST in_simulated)
        string(APPEND errors "the simulated-device DLL ${SIMULATED} lacks ${marker}: the check cannot see it\n")
    endif()
endforeach()
if(errors)
    message(FATAL_ERROR "${errors}")
endif()
message(STATUS "the production DLL holds none of: ${markers}; the simulated-device DLL holds each")
