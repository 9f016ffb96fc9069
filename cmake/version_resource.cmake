# Version resources for the Windows binaries: every DLL and program the kit
# ships carries a VERSIONINFO whose file and product versions are the
# project's version, with a description, its original file name and the
# product name, as Explorer's Details page shows them.
set(LIVESCAN_PRODUCT_NAME "livescan fingerprint capture library")

# livescan_version_resource(<target> <description>)
function(livescan_version_resource target description)
    get_target_property(type ${target} TYPE)
    get_target_property(base ${target} OUTPUT_NAME)
    if(NOT base)
        set(base ${target})
    endif()
    if(type STREQUAL "SHARED_LIBRARY")
        set(LIVESCAN_RC_FILE "${base}.dll")
        set(LIVESCAN_RC_FILETYPE VFT_DLL)
    elseif(type STREQUAL "EXECUTABLE")
        set(LIVESCAN_RC_FILE "${base}.exe")
        set(LIVESCAN_RC_FILETYPE VFT_APP)
    else()
        message(FATAL_ERROR "livescan_version_resource: ${target} is neither a DLL nor a program")
    endif()
    set(LIVESCAN_RC_DESCRIPTION "${description}")
    set(LIVESCAN_RC_INTERNAL "${target}")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    # For the tests, which read the resource back.
    set_target_properties(${target} PROPERTIES LIVESCAN_FILE_NAME "${LIVESCAN_RC_FILE}"
                                               LIVESCAN_DESCRIPTION "${description}")
endfunction()
