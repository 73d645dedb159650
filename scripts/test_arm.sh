#!/usr/bin/env bash
# Cross-builds everything for an ARM target with the sanitizers and runs every
# test under user-mode emulation (the target's programs and libraries; the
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

BUILD=build/$ARCH
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/$ARCH.cmake \
  -DCMAKE_BUILD_TYPE=Debug -DGATEWAY_SANITIZE=ON -DGATEWAY_WERROR=ON
cmake --build "$BUILD"

if [ -f tests/peers/package-lock.json ] && [ ! -d tests/peers/node_modules ]; then
  (cd tests/peers && npm ci --no-audit --no-fund --loglevel=error)
fi

# The leak checker cannot run under emulation (the toolchain file turns it
# off for everything the tests start, too).
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$BUILD" --output-on-failure --timeout 300 -j "$(nproc)" "$@"
