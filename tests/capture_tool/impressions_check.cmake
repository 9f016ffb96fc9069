# The capture tool's impressions: every capture a new one by default, the
# same finger and impression giving the same image on any transport, a
# pinned impression the same image on every capture.
#
#   cmake -DTOOL=<tool> -DWORK=<dir> -P impressions_check.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run_tool)
    execute_process(COMMAND "${TOOL}" --seed 4 -q ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the tool failed (${status}): ${TOOL} ${ARGN}\n${out}${err}")
    endif()
endfunction()

function(expect same first second what)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/${first}" "${WORK}/${second}"
                    RESULT_VARIABLE differ)
    if(same AND NOT differ EQUAL 0)
        message(FATAL_ERROR "${first} and ${second} differ: ${what}")
    elseif(NOT same AND differ EQUAL 0)
        message(FATAL_ERROR "${first} and ${second} are the same: ${what}")
    endif()
endfunction()

run_tool(-n 3 -o "${WORK}/new.bmp")
expect(FALSE new-1.bmp new-2.bmp "each capture should press the finger anew")
expect(FALSE new-2.bmp new-3.bmp "each capture should press the finger anew")
run_tool(--transport hid --impression 2 -o "${WORK}/hid.bmp")
expect(TRUE new-2.bmp hid.bmp "impression 2 of the finger, whatever the transport")
run_tool(--transport proxy --impression 3 --same-impression -n 2 -o "${WORK}/pinned.bmp")
expect(TRUE pinned-1.bmp pinned-2.bmp "a pinned impression shows on every capture")
expect(TRUE new-3.bmp pinned-1.bmp "impression 3 of the finger, whatever the transport")
