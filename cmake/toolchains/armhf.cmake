# SPDX-License-Identifier: Apache-2.0
# Cross-build for 32-bit ARM (hard-float) with Debian's arm-linux-gnueabihf
# cross compilers. Test binaries run under qemu-arm, so CTest (and the
# test-time gtest discovery) works on an x86-64 host.
#
#   cmake -S . -B build/armhf -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
#
# Libraries for the target (libssl-dev:armhf, libgtest-dev:armhf) come from
# Debian's multiarch packages under /usr/lib/arm-linux-gnueabihf.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ECPKI_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_LIBRARY_ARCHITECTURE ${ECPKI_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${ECPKI_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ECPKI_CROSS_TRIPLE}-g++)
set(CMAKE_AR ${ECPKI_CROSS_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ECPKI_CROSS_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${ECPKI_CROSS_TRIPLE}-strip CACHE FILEPATH "")
# The interface test inspects the built library with these.
find_program(CMAKE_READELF ${ECPKI_CROSS_TRIPLE}-readelf REQUIRED)
find_program(CMAKE_NM ${ECPKI_CROSS_TRIPLE}-nm REQUIRED)

# The cross runtime (libc, libstdc++) lives under /usr/arm-linux-gnueabihf;
# multiarch packages install into /usr/lib/arm-linux-gnueabihf and
# /usr/include/arm-linux-gnueabihf, which "/" with the library architecture
# above reaches.
set(CMAKE_FIND_ROOT_PATH /usr/${ECPKI_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (which FindOpenSSL consults first) must see the target's .pc
# files, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ECPKI_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# Programs run on the host: the openssl tool used by interop tests is the
# host's (the files it reads and writes are the same on every target).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The dynamic loader comes from the cross runtime (-L); the C library must be
# the same build, but the loader's search would otherwise find the multiarch
# libc6:armhf first, whose private interface with the loader may differ
# (after a Debian update of one and not the other, fork() children crash).
# Other target libraries (libcrypto) are still found in the multiarch paths.
find_program(ECPKI_QEMU_ARM NAMES qemu-arm qemu-arm-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ECPKI_QEMU_ARM} -L /usr/${ECPKI_CROSS_TRIPLE}
    -E LD_LIBRARY_PATH=/usr/${ECPKI_CROSS_TRIPLE}/lib)
