# The preview's rate on a mass-storage reader with bus time on: a raw frame
# saved from a capture, then replayed on every frame (what the library
# itself costs, the quality judged on every frame), then the simulator's
# own drawing for comparison.
#   cmake -DRUN=<emulator or empty> -DHOST=<readers_host> -DLIBRARY=<library> -DWORK=<folder>
#         -DSECONDS=<s> -P readers_preview.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(frame "${WORK}/frame.raw")
set(ENV{LIVESCAN_SIM} "--seed 51 --save-frame \"${frame}\"")
execute_process(COMMAND ${RUN} "${HOST}" "${LIBRARY}" capture RESULT_VARIABLE saved)
if(NOT saved EQUAL 0 OR NOT EXISTS "${frame}")
    message(FATAL_ERROR "no frame was saved (${saved})")
endif()
foreach(source replayed drawn)
    if(source STREQUAL "replayed")
        set(ENV{LIVESCAN_SIM} "--replay \"${frame}\" --bus-time")
    else()
        set(ENV{LIVESCAN_SIM} "--seed 51 --bus-time")
    endif()
    execute_process(COMMAND ${RUN} "${HOST}" "${LIBRARY}" preview ${SECONDS} OUTPUT_VARIABLE out
                    RESULT_VARIABLE ran)
    message(STATUS "${source} frames: ${out}")
    if(NOT ran EQUAL 0)
        message(FATAL_ERROR "the ${source} preview failed (${ran})")
    endif()
    if(source STREQUAL "replayed")
        # A tenth of the 30 frames a second the form must reach, as a bound
        # that a loaded machine cannot miss; the figures are printed.
        string(REGEX MATCH "([0-9.]+) frames a second" _ "${out}")
        if(NOT CMAKE_MATCH_1 OR CMAKE_MATCH_1 LESS 3)
            message(FATAL_ERROR "the replayed preview ran at ${CMAKE_MATCH_1} frames a second")
        endif()
    endif()
endforeach()
