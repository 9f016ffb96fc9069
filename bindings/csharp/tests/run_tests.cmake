# Builds the C# binding and its tests with Mono's compiler and runs them on
# the simulated-device build:
#   cmake -DMCS=mcs -DMONO=mono -DSOURCE_DIR=bindings/csharp -DLIBRARY=liblivescan-sim.so.1
#         -DOUT=<folder> -P run_tests.cmake
# LIVESCAN_SIM (in the environment) describes the devices the tests expect.
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY "${OUT}")
execute_process(
    COMMAND "${MCS}" -nologo -warnaserror -out:${OUT}/ExtendedTests.exe
            ${SOURCE_DIR}/tests/ExtendedTests.cs ${SOURCE_DIR}/Livescan.Extended.cs
    RESULT_VARIABLE built)
if(NOT built EQUAL 0)
    message(FATAL_ERROR "mcs could not build the binding and its tests (${built})")
endif()
# Mono maps the binding's "livescan" to the library under test.
file(WRITE "${OUT}/ExtendedTests.exe.config"
     "<configuration>\n  <dllmap dll=\"livescan\" target=\"${LIBRARY}\"/>\n</configuration>\n")
execute_process(COMMAND "${MONO}" --debug "${OUT}/ExtendedTests.exe" RESULT_VARIABLE ran)
if(NOT ran EQUAL 0)
    message(FATAL_ERROR "the binding's tests failed (${ran})")
endif()
