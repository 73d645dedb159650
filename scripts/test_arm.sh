#!/usr/bin/env bash
# Cross-builds everything for an ARM target with sanitizers and runs every
# test (but the one listed below) under user-mode emulation (the target's programs and libraries; the
# host's Firebird server, network namespaces, tshark and Node.js peers).
#
#   scripts/test_arm.sh arm64|armhf [ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

ARCH=${1:-}
case "$ARCH" in
  arm64|armhf) shift ;;
  *) echo "usage: $0 arm64|armhf [ctest arguments]" >&2; exit 2 ;;
esac

scripts/setup.sh
scripts/setup_cross.sh "$ARCH"

# AddressSanitizer's shadow memory of a 64-bit target costs the emulator
# seconds at every program start, long enough to miss the waits of the tests
# that start programs: arm64 runs with UndefinedBehaviorSanitizer alone, the
# 32-bit armhf with both (its shadow is small).
case "$ARCH" in
  arm64) SANITIZERS=undefined ;;
  armhf) SANITIZERS=address,undefined ;;
esac

# Tests that cannot pass under user-mode emulation (see docs/testing.md):
#   the emulator does not implement the socket option IP_MULTICAST_IF, so
#   multicast leaves by the routing table instead of the configured interface.
NOT_EMULATED='^ConnSubnet\.MulticastLeavesByTheConfiguredInterfaceAndIsHandedOver$'

BUILD=build/$ARCH
echo "test_arm.sh: building for $ARCH in $BUILD"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/$ARCH.cmake \
  -DCMAKE_BUILD_TYPE=Debug -DGATEWAY_SANITIZE=ON -DGATEWAY_SANITIZERS=$SANITIZERS -DGATEWAY_WERROR=ON
cmake --build "$BUILD"

if [ -f tests/peers/package-lock.json ] && [ ! -d tests/peers/node_modules ]; then
  (cd tests/peers && npm ci --no-audit --no-fund --loglevel=error)
fi

# The leak checker cannot run under emulation (the toolchain file turns it
# off for everything the tests start, too).
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TESTS=(ctest --test-dir "$BUILD" --output-on-failure --timeout 300 -j "$(nproc)" -E "$NOT_EMULATED" "$@")
echo "test_arm.sh: $ARCH test suite under emulation"
# As in scripts/test.sh: run as root, nothing but loopback is reachable.
if [ "$(id -u)" -eq 0 ]; then
  unshare --net -- bash -c 'ip link set lo up && exec "$@"' loopback-only "${TESTS[@]}"
else
  echo "test_arm.sh: not root, so the tests share the machine's network" >&2
  "${TESTS[@]}"
fi

# The target's Debian package: architecture, files, programs built for the
# target and starting under emulation.
echo "test_arm.sh: $ARCH package check"
tests/package/arm_package_test.sh "$ARCH"
