# Writes the kit's livescan-config-version.cmake with CMake's own helper:
#   cmake -DVERSION=1.0.0 -DOUT=.../livescan-config-version.cmake -P write_version_file.cmake
# Any request of the same major version up to this one is met; both
# architectures are in the kit, so the consumer's pointer size does not decide.
include(CMakePackageConfigHelpers)
write_basic_package_version_file("${OUT}" VERSION "${VERSION}" COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
