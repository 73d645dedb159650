#!/usr/bin/env bash
# Builds the Debian package of the gateway (release build, both programs, the
# probe, the tag tool, schema, EDS file, settings file and systemd units) for
# this machine or, with a Debian cross toolchain, for the gateway's ARM targets.
#
#   scripts/package.sh [amd64|arm64|armhf]      (default: this machine's architecture)
#
# The package lands in build/package-<arch>/kestrel-gateway_<version>_<arch>.deb;
# the script prints its path last.
set -euo pipefail
cd "$(dirname "$0")/.."

HOST_ARCH=$(dpkg --print-architecture)
ARCH=${1:-$HOST_ARCH}
TOOLCHAIN=()
case "$ARCH" in
  "$HOST_ARCH") ;;
  arm64|armhf)
    scripts/setup_cross.sh "$ARCH" >&2
    TOOLCHAIN=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/$ARCH.cmake) ;;
  *) echo "usage: $0 [amd64|arm64|armhf]" >&2; exit 2 ;;
esac

BUILD=build/package-$ARCH
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release "${TOOLCHAIN[@]}" \
  -DGATEWAY_BUILD_TESTS=OFF -DGATEWAY_BUILD_BENCHMARKS=OFF -DKESTREL_DEB_ARCH="$ARCH" >&2
cmake --build "$BUILD" >&2
rm -f "$BUILD"/*.deb
(cd "$BUILD" && cpack -G DEB >&2)
ls "$BUILD"/kestrel-gateway_*_"$ARCH".deb
