# liblivescan.so.1 on the Linux backend and the simulated-device build beside
# it (cmake/linux_packages.cmake installs and packages them).
set(LIVESCAN_SO_VERSION 1.0.0)
set(LIVESCAN_SO_MAJOR 1)

# Built for another processor, the packages are of that processor's Debian
# architecture (empty: the build machine's, which cpack asks dpkg for).
set(LIVESCAN_DEB_ARCHITECTURE "")
if(CMAKE_CROSSCOMPILING)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
        set(LIVESCAN_DEB_ARCHITECTURE arm64)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64)$")
        set(LIVESCAN_DEB_ARCHITECTURE amd64)
    else()
        message(WARNING "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}: cpack -G DEB would label the "
                        "packages with the build machine's")
    endif()
endif()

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
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
        LINK_DEPENDS ${PROJECT_SOURCE_DIR}/src/capture/livescan.map)
    # The exports sit in the core's static library, which nothing else in
    # the object refers to: each is asked for by name, which takes them and
    # whatever they use; so is the platform's Os(), which the core uses and
    # the platform's library, linked before the core, defines.
    file(STRINGS ${PROJECT_SOURCE_DIR}/src/capture/livescan.map exports REGEX "^    LIVESCAN_")
    list(TRANSFORM exports REPLACE "^ *(LIVESCAN_[A-Za-z]+);?$" "-Wl,--undefined=\\1")
    target_link_options(${target} PRIVATE ${exports} -Wl,--undefined=_ZN8livescan2OsEv)
    target_link_libraries(${target} PRIVATE ${platform} livescan_core)
    target_link_options(${target} PRIVATE
        -Wl,--version-script=${PROJECT_SOURCE_DIR}/src/capture/livescan.map
        -Wl,-Bsymbolic -Wl,--no-undefined -Wl,-z,now)
endfunction()

livescan_shared_object(livescan livescan livescan_platform_linux)


# The simulated-device build, liblivescan-sim.so.1.
add_subdirectory(${PROJECT_SOURCE_DIR}/src/sim/so ${CMAKE_BINARY_DIR}/src/sim/so)
