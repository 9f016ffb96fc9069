# What `cmake --install` and `cpack -G DEB` make of the Linux build.
# --- install ------------------------------------------------------------------
include(GNUInstallDirs)
# Under the prefix: udev reads both /usr/lib/udev/rules.d and
# /usr/local/lib/udev/rules.d.
set(LIVESCAN_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rules go, under the prefix unless absolute")

target_include_directories(livescan INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS livescan EXPORT livescanTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
# The simulated-device build, for integrators without hardware, beside the
# headers and the link.
target_include_directories(livescan_sim_so INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(livescan_sim_so PROPERTIES EXPORT_NAME livescan-sim)
install(TARGETS livescan_sim_so EXPORT livescanTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development NAMELINK_COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/livescan.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/udev/70-livescan.rules DESTINATION ${LIVESCAN_UDEV_RULES_DIR} COMPONENT runtime)
install(TARGETS livescan_capture RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# The image library (quality, records, codecs) beside the capture library,
# in the same CMake package as livescan::image, and its quality tool.
target_include_directories(livescan_image INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(livescan_image PROPERTIES EXPORT_NAME image)
install(TARGETS livescan_image EXPORT livescanTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/livescan_image.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT development)
install(TARGETS livescan_quality RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# The Python module, pure Python, where Debian's python3 looks for modules
# (cmake/linux/install_python_module.cmake): under /usr in
# lib/python3/dist-packages (the package python3-livescan), under any other
# prefix in lib/python3.<minor>/dist-packages of the python3 there at
# install time (/usr/local/lib/python3.11/dist-packages on Debian 12).
# LIVESCAN_PYTHON_DIR names another folder, under the prefix unless absolute.
set(LIVESCAN_PYTHON_DIR "" CACHE STRING "Where the Python module goes (default: where python3 looks under the prefix)")
install(CODE "set(LIVESCAN_PYTHON_SOURCE \"${PROJECT_SOURCE_DIR}/python/livescan\")
set(LIVESCAN_PYTHON_DIR \"${LIVESCAN_PYTHON_DIR}\")" COMPONENT python)
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/linux/install_python_module.cmake COMPONENT python)

# The .pc file finds its prefix from where it lies, so that the same file
# serves an installed tree, a package and a package unpacked anywhere.
file(RELATIVE_PATH pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/linux/livescan.pc.in ${CMAKE_BINARY_DIR}/livescan.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/linux/livescan-image.pc.in ${CMAKE_BINARY_DIR}/livescan-image.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/livescan.pc ${CMAKE_BINARY_DIR}/livescan-image.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

include(CMakePackageConfigHelpers)
set(LIVESCAN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/livescan)
install(EXPORT livescanTargets NAMESPACE livescan:: DESTINATION ${LIVESCAN_CMAKE_DIR} COMPONENT development)
configure_file(${PROJECT_SOURCE_DIR}/cmake/linux/livescanConfig.cmake.in ${CMAKE_BINARY_DIR}/livescanConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/livescanConfigVersion.cmake VERSION ${LIVESCAN_SO_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/livescanConfig.cmake ${CMAKE_BINARY_DIR}/livescanConfigVersion.cmake
    DESTINATION ${LIVESCAN_CMAKE_DIR} COMPONENT development)

# --- packages: cpack -G DEB ---------------------------------------------------
set(CPACK_PACKAGE_NAME livescan)
set(CPACK_PACKAGE_VERSION ${LIVESCAN_SO_VERSION})
set(CPACK_PACKAGE_VENDOR "livescan")
set(CPACK_PACKAGE_CONTACT "livescan maintainers <maintainers@livescan.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Live-scan fingerprint capture library")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# For another processor (cmake/linux.cmake): the packages' architecture, and
# dpkg-shlibdeps reads the programs with that architecture's objdump and
# looks the libraries they need up among that architecture's installed
# packages (libc6:arm64, libstdc++6:arm64, libpng16-16:arm64, ...), not
# among the cross toolchain's (cmake/linux/cpack_project.cmake).
if(LIVESCAN_DEB_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${LIVESCAN_DEB_ARCHITECTURE})
    set(CPACK_LIVESCAN_HOST_ARCHITECTURE ${LIVESCAN_DEB_ARCHITECTURE})
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/linux/cpack_project.cmake)
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME liblivescan1)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# A program built against version V of a library works with every later
# version of the same SONAME: the shlibs file asks for (>= V), not (= V).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The group and the rules at configure time; the loader's cache by trigger.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/linux/postinst
    ${PROJECT_SOURCE_DIR}/cmake/linux/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Live-scan fingerprint capture library\n liblivescan.so.1 drives the maker's USB live-scan fingerprint devices\n (mass-storage and HID forms) through the 24 LIVESCAN_ functions; with the\n udev rules that give the logged-in user the devices and the capture tool\n livescan_capture (--list tells why a device is not found).\n .\n liblivescan-image.so.1, the image library, works on grey images from any\n source (the LSI_ functions): a 0-100 quality score with feedback, ISO/IEC\n 19794-4 and ANSI/NIST-ITL records, WSQ, JPEG 2000 and PNG; livescan_quality\n judges image files with it.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liblivescan-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "liblivescan1 (= ${LIVESCAN_SO_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Live-scan fingerprint capture library: development files\n The headers livescan.h and livescan_image.h, pkg-config's livescan.pc and\n livescan-image.pc, the CMake package (find_package(livescan), targets\n livescan::livescan and livescan::image) and the simulated-device build\n liblivescan-sim.so.1 (target livescan::livescan-sim), configured by\n LIVESCAN_SIM with the capture tool's simulation options.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-livescan)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, python3-numpy, liblivescan1 (= ${LIVESCAN_SO_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "liblivescan-dev")
# Python's byte code, written beside the module by its first import, goes
# with the package.
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/linux/python3-livescan/prerm)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "Live-scan fingerprint capture library: Python module\n The module livescan (import livescan; livescan.open()), ctypes over\n liblivescan.so.1; capture() gives NumPy arrays. livescan.measure_quality\n and livescan.records (PNG, JPEG 2000, WSQ, ISO/IEC 19794-4 and ANSI/NIST-ITL)\n use liblivescan-image.so.1. With liblivescan-dev,\n LIVESCAN_LIBRARY=liblivescan-sim.so.1 gives it a simulated device.")
include(CPack)
