# 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu) and
# the target's libraries from Debian's arm64 architecture (libudev-dev:arm64
# after dpkg --add-architecture arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The cross compiler's own tree, then the multiarch folders of the arm64
# packages (/usr/lib/aarch64-linux-gnu), never the build machine's libraries.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the arm64 packages' files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# ctest runs the test programs under qemu-user (Debian's qemu-user-static),
# called by name: a chroot or container may have no binfmt handler. The
# loader and the C and C++ runtimes come from the cross compiler's tree, the
# C library too: the arm64 packages bring one of their own (libc6:arm64, a
# dependency of libudev1:arm64) to /lib/aarch64-linux-gnu, which the loader
# would otherwise take, and a C library of another build than its loader
# breaks (pthread_create was seen looping over a stack list it did not lay
# out). libudev and the other arm64 libraries are found where they are.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/aarch64-linux-gnu -E
                                  LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
