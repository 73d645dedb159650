#!/usr/bin/env bash
# Sets up the machine and builds the gateway's programs (optimised build).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

BUILD=build/release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD"
echo "run: built the programs in $BUILD"
