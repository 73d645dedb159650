# Cross-build for Debian armhf (32-bit ARM) on an x86-64 Debian machine, with
# Debian's cross toolchain (crossbuild-essential-armhf) and the armhf variants of
# the libraries (multiarch, installed by scripts/setup_cross.sh):
#
#   cmake -S . -B build/armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
#
# The target's programs run on this machine under user-mode emulation; CTest
# and the test discovery start them through it. The leak checker cannot stop
# the threads of an emulated process, so it is off there (the rest of
# AddressSanitizer works); children that a test starts inherit the setting.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# Libraries and CMake packages come from /usr/lib/arm-linux-gnueabihf (headers are shared).
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 /usr/bin/qemu-arm-static)
# GCC notes that the passing of some types (a std::pair holding a double, for
# one) changed in GCC 7.1; every part of the program and its libraries is
# built by the same compiler, so the note is of no concern here.
string(APPEND CMAKE_C_FLAGS_INIT " -Wno-psabi")
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-psabi")
