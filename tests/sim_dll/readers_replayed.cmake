# Runs readers_host on simulated mass-storage devices that replay one frame:
# the frame is first saved from a capture of seed 51, then every FRAME in SIM
# names it.
#   cmake -DRUN=<emulator or empty> -DHOST=<readers_host> -DLIBRARY=<library> -DWORK=<folder>
#         -DSIM=<LIVESCAN_SIM with FRAME> -DARGS=<case;arguments> [-DMIN_RATE=<frames a second>]
#         [-DDRAWN=<LIVESCAN_SIM>] -P readers_replayed.cmake
# With MIN_RATE the case is a preview whose rate must reach it (a bound far
# below the goal, which a loaded machine cannot miss; the figures are
# printed); with DRAWN the same case runs again on those drawn frames, for
# the simulator's own rate beside the library's.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(frame "${WORK}/frame.raw")
set(ENV{LIVESCAN_SIM} "--seed 51 --save-frame \"${frame}\"")
execute_process(COMMAND ${RUN} "${HOST}" "${LIBRARY}" capture RESULT_VARIABLE saved)
if(NOT saved EQUAL 0 OR NOT EXISTS "${frame}")
    message(FATAL_ERROR "no frame was saved (${saved})")
endif()
string(REPLACE "FRAME" "\"${frame}\"" sim "${SIM}")
set(runs replayed)
if(DEFINED DRAWN)
    list(APPEND runs drawn)
endif()
foreach(source IN LISTS runs)
    if(source STREQUAL "replayed")
        set(ENV{LIVESCAN_SIM} "${sim}")
    else()
        set(ENV{LIVESCAN_SIM} "${DRAWN}")
    endif()
    execute_process(COMMAND ${RUN} "${HOST}" "${LIBRARY}" ${ARGS} OUTPUT_VARIABLE out RESULT_VARIABLE ran)
    message(STATUS "${source} frames:\n${out}")
    if(NOT ran EQUAL 0)
        message(FATAL_ERROR "the case on ${source} frames failed (${ran})")
    endif()
    if(source STREQUAL "replayed" AND DEFINED MIN_RATE)
        string(REGEX MATCH "([0-9.]+) frames a second" _ "${out}")
        if(NOT CMAKE_MATCH_1 OR CMAKE_MATCH_1 LESS MIN_RATE)
            message(FATAL_ERROR "the preview ran at ${CMAKE_MATCH_1} frames a second, under ${MIN_RATE}")
        endif()
    endif()
endforeach()
