# Runs the Windows capture tool on a copy of a livescan.dll, configured as a
# host's integrator would configure it, and checks how it ended.
#
#   cmake -DTOOL=<livescan_capture.exe> -DEMULATOR=<wine> -DDLL=<livescan.dll>
#         -DRUN_TOOL=<tests/capture_tool/run_tool.cmake> -DWORK=<dir>
#         [-DVARIABLE=<LIVESCAN_SIM's text, may be empty>] [-DFILE_TEXT=<livescan-sim.txt's text>]
#         -DARGS=<a|b> -DEXIT=<status> [-DOUTPUT=...] [-DABSENT=...] [-DFILES=...]
#         -P run_configured.cmake
#
# The DLL is copied to WORK/dll, with FILE_TEXT beside it as livescan-sim.txt
# when given. The tool is copied to WORK/program with a livescan-sim.txt of
# its own beside it that sets seed 99: the DLL must read the file beside
# itself, not the one in the host's folder. LIVESCAN_SIM holds VARIABLE when
# it is given, else it is not set at all. The tool runs in WORK/run as
# run_tool.cmake runs it, with --dll naming the copy first.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/dll" "${WORK}/program")
file(COPY_FILE "${DLL}" "${WORK}/dll/livescan.dll")
if(DEFINED FILE_TEXT)
    file(WRITE "${WORK}/dll/livescan-sim.txt" "${FILE_TEXT}")
endif()
get_filename_component(tool_name "${TOOL}" NAME)
file(COPY_FILE "${TOOL}" "${WORK}/program/${tool_name}")
file(WRITE "${WORK}/program/livescan-sim.txt" "--seed 99\n")

if(DEFINED VARIABLE)
    set(environment "LIVESCAN_SIM=${VARIABLE}")
else()
    set(environment --unset=LIVESCAN_SIM)
endif()
set(EMULATOR ${CMAKE_COMMAND} -E env ${environment} ${EMULATOR})
set(TOOL "${WORK}/program/${tool_name}")
set(ARGS "--dll|${WORK}/dll/livescan.dll|${ARGS}")
set(WORK "${WORK}/run")
include("${RUN_TOOL}")
