# Runs the capture tool on a copy of a simulated-device or production build
# of the library, configured as a host's integrator would configure it, and
# checks how it ended.
#
#   cmake -DTOOL=<livescan_capture> -DEMULATOR=<wine, or a|b|c> -DLIBRARY=<livescan.dll or .so>
#         -DLIBRARY_OPTION=<--dll or --library>
#         -DRUN_TOOL=<tests/capture_tool/run_tool.cmake> -DWORK=<dir>
#         [-DVARIABLE=<LIVESCAN_SIM's text, may be empty>] [-DFILE_TEXT=<livescan-sim.txt's text>]
#         [-DFIFOS=<paths under WORK, a|b>]
#         -DARGS=<a|b> -DEXIT=<status> [-DOUTPUT=...] [-DABSENT=...] [-DFILES=...]
#         -P run_configured.cmake
#
# The library is copied to WORK/dll under its own name, with FILE_TEXT beside
# it as livescan-sim.txt when given. The tool is copied to WORK/program with
# a livescan-sim.txt of its own beside it that sets seed 99: the library must
# read the file beside itself, not the one in the host's folder. LIVESCAN_SIM
# holds VARIABLE when it is given, else it is not set at all. The tool runs
# in WORK/run as run_tool.cmake runs it, under EMULATOR (its words separated
# by '|'), with LIBRARY_OPTION naming the copy first. Each of FIFOS is made a
# FIFO that nobody writes to or reads from (mkfifo; FIFOS=dll/livescan-sim.txt
# makes the configuration file one).
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/dll" "${WORK}/program")
get_filename_component(library_name "${LIBRARY}" NAME)
file(COPY_FILE "${LIBRARY}" "${WORK}/dll/${library_name}")
if(DEFINED FILE_TEXT)
    file(WRITE "${WORK}/dll/livescan-sim.txt" "${FILE_TEXT}")
endif()
if(FIFOS)
    string(REPLACE "|" ";" fifos "${FIFOS}")
    foreach(fifo IN LISTS fifos)
        execute_process(COMMAND mkfifo "${WORK}/${fifo}" RESULT_VARIABLE made)
        if(NOT made EQUAL 0)
            message(FATAL_ERROR "mkfifo ${WORK}/${fifo} failed")
        endif()
    endforeach()
endif()
get_filename_component(tool_name "${TOOL}" NAME)
file(COPY_FILE "${TOOL}" "${WORK}/program/${tool_name}")
file(WRITE "${WORK}/program/livescan-sim.txt" "--seed 99\n")

if(DEFINED VARIABLE)
    set(environment "LIVESCAN_SIM=${VARIABLE}")
else()
    set(environment --unset=LIVESCAN_SIM)
endif()
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
set(EMULATOR ${CMAKE_COMMAND} -E env ${environment} ${EMULATOR})
set(TOOL "${WORK}/program/${tool_name}")
set(ARGS "${LIBRARY_OPTION}|${WORK}/dll/${library_name}|${ARGS}")
set(WORK "${WORK}/run")
include("${RUN_TOOL}")
