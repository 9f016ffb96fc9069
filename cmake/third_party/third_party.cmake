# livescan_third_party(RECORD PACKAGE...): builds the named Debian source
# packages as static MinGW-w64 libraries for this build's width with
# build_mingw.sh (into the cache outside the tree, keyed by each package's
# version and checksum), writes which versions were used to RECORD in the
# build tree, and sets prefix_<package> (its include/ and lib/) and triplet
# (the MinGW-w64 target) in the caller's scope.
function(livescan_third_party record)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(triplet i686-w64-mingw32)
    else()
        set(triplet x86_64-w64-mingw32)
    endif()
    set(triplet ${triplet} PARENT_SCOPE)
    set(record ${CMAKE_BINARY_DIR}/${record})
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/cmake/third_party/build_mingw.sh ${triplet} ${record} ${ARGN}
                    RESULT_VARIABLE built)
    if(NOT built EQUAL 0)
        string(REPLACE ";" ", " names "${ARGN}")
        message(FATAL_ERROR "${names} for ${triplet} could not be built (cmake/third_party/build_mingw.sh)")
    endif()
    file(STRINGS ${record} lines)
    foreach(line IN LISTS lines)
        string(REPLACE " " ";" fields "${line}")
        list(GET fields 0 name)
        list(GET fields 1 version)
        list(GET fields 3 prefix)
        set(prefix_${name} ${prefix} PARENT_SCOPE)
        message(STATUS "Third-party library for ${triplet}: ${name} ${version}")
    endforeach()
endfunction()
