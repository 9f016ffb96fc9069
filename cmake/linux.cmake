# liblivescan.so.1 on the Linux backend, the simulated-device build beside it,
# and what `cmake --install` and `cpack -G DEB` make of them.
set(LIVESCAN_SO_VERSION 1.0.0)
set(LIVESCAN_SO_MAJOR 1)

# The 24 exports through the version script, every other symbol local and
# bound inside the object, so that neither a host's symbols nor a second
# copy of the core in the same process can stand in for the library's own.
function(livescan_shared_object target output platform)
    # The version script as the source: the code comes whole from the core.
    add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/src/capture/livescan.map)
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${output}
        VERSION ${LIVESCAN_SO_VERSION}
        SOVERSION ${LIVESCAN_SO_MAJOR}
        LINK_DEPENDS ${PROJECT_SOURCE_DIR}/src/capture/livescan.map)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,livescan_core>" ${platform})
    target_link_options(${target} PRIVATE
        -Wl,--version-script=${PROJECT_SOURCE_DIR}/src/capture/livescan.map
        -Wl,-Bsymbolic -Wl,--no-undefined -Wl,-z,now)
endfunction()

livescan_shared_object(livescan livescan livescan_platform_linux)
