# Runs the capture tool once and checks how it ended.
#
#   cmake -DTOOL=<path> [-DEMULATOR=<wine>] -DARGS=<a|b|c> -DEXIT=<status>
#         [-DOUTPUT=<regex@@regex...>] [-DABSENT=<regex>] [-DFILES=<path=size@@...>]
#         [-DWORK=<dir>] -P run_tool.cmake
#
# ARGS are separated by '|'. Every OUTPUT regex must match stdout and stderr
# taken together; ABSENT must not. Every FILES entry must exist with that
# size in bytes. WORK is emptied and made first, and the tool runs in it.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" arguments "${ARGS}")
if(WORK)
    file(REMOVE_RECURSE "${WORK}")
    file(MAKE_DIRECTORY "${WORK}")
else()
    set(WORK "${CMAKE_CURRENT_BINARY_DIR}")
endif()
execute_process(COMMAND ${EMULATOR} "${TOOL}" ${arguments}
                WORKING_DIRECTORY "${WORK}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
set(problems "")
if(NOT status STREQUAL "${EXIT}")
    string(APPEND problems "exit status ${status}, expected ${EXIT}\n")
endif()
if(OUTPUT)
    string(REPLACE "@@" ";" patterns "${OUTPUT}")
    foreach(pattern IN LISTS patterns)
        if(NOT all MATCHES "${pattern}")
            string(APPEND problems "output lacks: ${pattern}\n")
        endif()
    endforeach()
endif()
if(ABSENT AND all MATCHES "${ABSENT}")
    string(APPEND problems "output has: ${ABSENT}\n")
endif()
if(FILES)
    string(REPLACE "@@" ";" entries "${FILES}")
    foreach(entry IN LISTS entries)
        string(REGEX MATCH "^(.*)=([0-9]+)$" _ "${entry}")
        set(path "${CMAKE_MATCH_1}")
        set(size "${CMAKE_MATCH_2}")
        if(NOT IS_ABSOLUTE "${path}")
            set(path "${WORK}/${path}")
        endif()
        if(NOT EXISTS "${path}")
            string(APPEND problems "no file ${path}\n")
        else()
            file(SIZE "${path}" actual)
            if(NOT actual EQUAL size)
                string(APPEND problems "${path} is ${actual} bytes, expected ${size}\n")
            endif()
        endif()
    endforeach()
endif()
if(problems)
    message(FATAL_ERROR "${problems}--- output of: ${TOOL} ${arguments}\n${all}")
endif()
