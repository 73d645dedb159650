#!/usr/bin/env bash
# Idle adapter: CPU per second and resident memory of a running eipadapter
# that serves no scanner. Starts the program on a loopback address of its own,
# lets it settle, then samples it.
#
#   benchmarks/idle_adapter.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR is absolute or relative to the source tree.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
SECONDS_TO_SAMPLE=${2:-10}
case "$BUILD" in
  /*) ;;
  *) BUILD="$PWD/$BUILD" ;;
esac
BIN="$BUILD/adapter/eipadapter"
[ -x "$BIN" ] || { echo "no $BIN; build first (scripts/run.sh builds build/release)" >&2; exit 1; }

dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
cd "$dir"
EIP_IP_ADDRESS=127.0.0.20 EIP_NETWORK_MASK=255.0.0.0 KESTREL_SETTINGS_FILE=/dev/null KESTREL_RUNTIME_DIR="$dir/run" \
    "$BIN" >stdout.txt 2>&1 &
pid=$!
sleep 2
grep -q "running..." stdout.txt || { echo "adapter did not start:" >&2; cat stdout.txt >&2; exit 1; }

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
c0=$(cpu); t0=$(date +%s.%N)
sleep "$SECONDS_TO_SAMPLE"
c1=$(cpu); t1=$(date +%s.%N)
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v hz="$ticks" -v rss="$rss" -v hwm="$hwm" 'BEGIN {
    wall = t1 - t0; cpu = (c1 - c0) / hz;
    printf "idle eipadapter: %.1f ms CPU per second (%.2f%% of one core) over %.1f s\n", 1000 * cpu / wall, 100 * cpu / wall, wall;
    printf "resident memory: %d kB now, %d kB peak\n", rss, hwm;
}'
