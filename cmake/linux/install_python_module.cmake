# Installs the Python module (LIVESCAN_PYTHON_SOURCE, set by the install rule
# before this script) where the system's python3 finds it under the install
# prefix: lib/python3/dist-packages under /usr, Debian's folder for modules
# of every Python 3; lib/python3.<minor>/dist-packages under any other
# prefix, for the python3 found now (/usr/bin/python3 first); or
# LIVESCAN_PYTHON_DIR when set, under the prefix unless absolute.
set(python_dir "${LIVESCAN_PYTHON_DIR}")
if(NOT python_dir AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(python_dir lib/python3/dist-packages)
endif()
if(NOT python_dir)
    find_program(python3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
    find_program(python3 python3)
    if(python3)
        execute_process(COMMAND ${python3} -c "import sys; print('%d.%d' % sys.version_info[:2])"
                        OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    endif()
    if(python3 AND status EQUAL 0 AND version MATCHES "^3\\.[0-9]+$")
        set(python_dir lib/python${version}/dist-packages)
    else()
        set(python_dir lib/python3/dist-packages)
        message(WARNING "no python3 found: the Python module goes to ${CMAKE_INSTALL_PREFIX}/${python_dir}, "
                        "where python3 may not look (install python3 first, or set LIVESCAN_PYTHON_DIR)")
    endif()
endif()
if(NOT IS_ABSOLUTE "${python_dir}")
    set(python_dir "${CMAKE_INSTALL_PREFIX}/${python_dir}")
endif()
file(INSTALL "${LIVESCAN_PYTHON_SOURCE}" DESTINATION "${python_dir}"
     FILES_MATCHING PATTERN "*.py" PATTERN __pycache__ EXCLUDE)
