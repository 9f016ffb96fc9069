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

# The .pc file finds its prefix from where it lies, so that the same file
# serves an installed tree, a package and a package unpacked anywhere.
file(RELATIVE_PATH pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/linux/livescan.pc.in ${CMAKE_BINARY_DIR}/livescan.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/livescan.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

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
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME liblivescan1)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The group and the rules at configure time; the loader's cache by trigger.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/linux/postinst
    ${PROJECT_SOURCE_DIR}/cmake/linux/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Live-scan fingerprint capture library\n liblivescan.so.1 drives the maker's USB live-scan fingerprint devices\n (mass-storage and HID forms) through the 24 LIVESCAN_ functions; with the\n udev rules that give the logged-in user the devices and the capture tool\n livescan_capture (--list tells why a device is not found).")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liblivescan-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "liblivescan1 (= ${LIVESCAN_SO_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Live-scan fingerprint capture library: development files\n The header livescan.h, pkg-config's livescan.pc, the CMake package\n (find_package(livescan), target livescan::livescan) and the simulated-device\n build liblivescan-sim.so.1 (target livescan::livescan-sim), configured by\n LIVESCAN_SIM with the capture tool's simulation options.")
include(CPack)

# The local capture service and its systemd user unit, in the runtime package.
if(TARGET livescan_service)
    install(TARGETS livescan_service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/service/livescan-service.service DESTINATION lib/systemd/user
            COMPONENT runtime)
endif()
