# Runs nohang_host's terminate case (tests/wine_hid/nohang_host.cpp) on the
# simulated-device DLL, on each road: captures killed with TerminateThread at
# random moments (on the mass-storage roads mostly while the simulated device
# draws its frame), then Close, Init and a capture must answer.
#   cmake -DRUN=<emulator> -DHOST=<nohang_host.exe> -DLIBRARY=<simulated livescan.dll>
#         -DWORK=<folder> -DCYCLES=<kills a road> -P terminate.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# The host loads livescan.dll by name, from its own folder.
file(COPY_FILE "${LIBRARY}" "${WORK}/livescan.dll")
file(COPY_FILE "${HOST}" "${WORK}/nohang_host.exe")
string(RANDOM LENGTH 5 ALPHABET 0123456789 seed)
math(EXPR seed "${seed} + 0")
# The HID road keeps its bus time: without it a HID capture is mostly the
# device's 1440 reports taken on the host's thread, and about one kill in 70
# lands inside the system's heap (Windows' warning about TerminateThread),
# whose lock nothing can give back.
foreach(road storage hid proxy)
    set(ENV{LIVESCAN_SIM} "--transport ${road}")
    if(road STREQUAL "hid")
        set(ENV{LIVESCAN_SIM} "--transport hid --bus-time")
    endif()
    execute_process(COMMAND ${RUN} nohang_host.exe terminate ${CYCLES} ${seed} WORKING_DIRECTORY "${WORK}"
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE ran TIMEOUT 120)
    message(STATUS "${road}, seed ${seed}: ${out}")
    if(NOT ran EQUAL 0)
        message(FATAL_ERROR "the terminate case on the ${road} road failed (${ran}):\n${out}${err}")
    endif()
endforeach()
