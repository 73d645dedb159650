#!/usr/bin/env bash
# Sets up the machine, builds the gateway's programs (optimised build) and
# runs the adapter in the foreground until Ctrl-C.
#
# By default the adapter serves on the loopback interface, 127.0.0.1, so that
# it can be tried on any machine; set EIP_IP_ADDRESS (and EIP_NETWORK_MASK) to
# serve on a plant network instead. Its log and working files go to run/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

BUILD=build/release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD"

export EIP_IP_ADDRESS=${EIP_IP_ADDRESS:-127.0.0.1}
export EIP_NETWORK_MASK=${EIP_NETWORK_MASK:-255.0.0.0}
mkdir -p run
cat <<MSG

Starting eipadapter on $EIP_IP_ADDRESS (EtherNet/IP: TCP and UDP port 44818, I/O on UDP 2222).
Reach it with any EtherNet/IP scanner or tool at that address, or from another shell:
    $BUILD/tools/eipprobe/eipprobe $EIP_IP_ADDRESS            # identity and product name
    $BUILD/tools/eipprobe/eipprobe $EIP_IP_ADDRESS 4 100 3    # input assembly 100
Log: run/${EIP_LOG_FILE:-cip_log.txt}. Stop with Ctrl-C.

MSG
cd run
exec "../$BUILD/examples/POSIX/eipadapter"
