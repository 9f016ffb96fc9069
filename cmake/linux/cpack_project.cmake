# Read by cpack before it makes each package. For packages of another
# processor, dpkg-shlibdeps (run by cpack's DEB generator) is told that
# processor's Debian architecture: it then reads the programs with its
# objdump (aarch64-linux-gnu-objdump) and searches its multiarch folders
# (/usr/lib/aarch64-linux-gnu) first, so that each library a program needs
# is found in that architecture's package and named by it.
if(CPACK_LIVESCAN_HOST_ARCHITECTURE)
    set(ENV{DEB_HOST_ARCH} ${CPACK_LIVESCAN_HOST_ARCHITECTURE})
endif()
