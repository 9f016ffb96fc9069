# The capture tool's replay of a raw frame against the library's own
# in-process capture of the same frame (capture_reference):
#
#   cmake -DTOOL=<tool> -DREFERENCE=<capture_reference> -DSENSOR=<name>
#         -DTRANSPORT=<t> -DWORK=<dir> [-DBRIGHTNESS=<b> -DCONTRAST=<c>] -P replay_check.cmake
#
# Both images, BMP and raw form, must be the same byte for byte.
#
# With -DSEED=<n> instead of REFERENCE: the tool's synthetic finger, two
# captures from impression 5 on, with --save-frame, which keeps the frame of
# the last image; replayed, that frame must give the second image. Pinned to
# one impression, the raw form (a capture of its own) replays as well.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run_tool)
    execute_process(COMMAND "${TOOL}" --sensor "${SENSOR}" --transport "${TRANSPORT}" ${ARGN}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the tool failed (${status}):\n${out}${err}")
    endif()
endfunction()

function(expect_same first second what)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${first}" "${second}" RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
        message(FATAL_ERROR "${what}")
    endif()
endfunction()

if(DEFINED SEED)
    run_tool(--seed ${SEED} --impression 5 -n 2 --save-frame "${WORK}/finger.frame" -o "${WORK}/first.bmp")
    run_tool(--replay "${WORK}/finger.frame" -o "${WORK}/again.bmp")
    expect_same("${WORK}/first-2.bmp" "${WORK}/again.bmp" "the replayed image differs from the synthetic finger's own")
    run_tool(--seed ${SEED} --impression 5 --same-impression --save-frame "${WORK}/pinned.frame"
             -o "${WORK}/pinned.bmp" --raw)
    run_tool(--replay "${WORK}/pinned.frame" -o "${WORK}/replayed.bmp" --raw)
    foreach(form bmp raw)
        expect_same("${WORK}/pinned.${form}" "${WORK}/replayed.${form}"
                    "the replayed ${form} image differs from the pinned impression's own")
    endforeach()
    return()
endif()
set(settings "")
set(tool_settings "")
if(DEFINED BRIGHTNESS)
    set(settings ${BRIGHTNESS} ${CONTRAST})
    set(tool_settings --brightness ${BRIGHTNESS} --contrast ${CONTRAST})
endif()

execute_process(COMMAND "${REFERENCE}" "${SENSOR}" "${TRANSPORT}" "${WORK}" ${settings}
                RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "capture_reference failed (${status}): ${err}")
endif()
run_tool(--replay "${WORK}/frame.raw" -o "${WORK}/tool.bmp" --raw ${tool_settings})
foreach(form bmp raw)
    expect_same("${WORK}/expected.${form}" "${WORK}/tool.${form}"
                "the tool's ${form} image differs from the library's own capture of the frame")
endforeach()
