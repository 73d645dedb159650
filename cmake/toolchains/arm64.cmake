# Cross-build for Debian arm64 (64-bit ARM) on an x86-64 Debian machine, with
# Debian's cross toolchain (crossbuild-essential-arm64) and the arm64 variants of
# the libraries (multiarch, installed by scripts/setup_cross.sh):
#
#   cmake -S . -B build/arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm64.cmake
#
# The target's programs run on this machine under user-mode emulation; CTest
# and the test discovery start them through it. The leak checker cannot stop
# the threads of an emulated process, so it is off there (the rest of
# AddressSanitizer works); children that a test starts inherit the setting.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Libraries and CMake packages come from /usr/lib/aarch64-linux-gnu (headers are shared).
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 /usr/bin/qemu-aarch64-static)
