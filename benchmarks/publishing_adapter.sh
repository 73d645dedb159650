#!/usr/bin/env bash
# Publishing adapter: CPU and resident memory of a running eipadapter whose
# sensor publisher runs its cycles against the demo database (a private
# Firebird server of this script's own) while a scanner holds a registered
# session (so every cycle keeps the sensors "UP").
#
#   benchmarks/publishing_adapter.sh [BUILD_DIR] [SECONDS] [PERIOD_MS]
#
# Prints the adapter's CPU per second over the run, the CPU of one cycle and
# between cycles, the resident memory after the first cycle and at the end,
# and the resident memory 10, 100, 1000, 10000 ... cycles into the run (with
# PERIOD_MS 0 a minute holds thousands of cycles).
# Defaults: build/release, 60 s, 5000 ms (a cycle every 5 s); for 100 cycles
# in a short run use e.g. 12 100.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${1:-build/release}
SECONDS_TO_SAMPLE=${2:-60}
PERIOD_MS=${3:-5000}
BIN="$ROOT/$BUILD/adapter/eipadapter"
PROBE="$ROOT/$BUILD/tools/eipprobe/eipprobe"
[ -x "$BIN" ] || { echo "no $BIN; build first (scripts/run.sh builds build/release)" >&2; exit 1; }
ADDRESS=127.0.0.21

dir=$(mktemp -d)
pid=
cleanup() {
    exec 3>&- 2>/dev/null || true
    [ -n "$pid" ] && { kill -INT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
    tools/firebird_private.sh stop "$dir/db" >/dev/null 2>&1 || true
    rm -rf "$dir"
}
trap cleanup EXIT

export KESTREL_DB_PASSWORD="bench$RANDOM$RANDOM"
port=3151
while [ -n "$(ss -Hltn "sport = :$port" 2>/dev/null)" ]; do port=$((port + 1)); done
tools/firebird_private.sh start "$dir/db" "$port" >/dev/null
export KESTREL_DB_SERVER=127.0.0.1/$port KESTREL_DB_FILE=$dir/db/kestrel_v1.fdb
tools/make_demo_db.sh --replace >/dev/null

cd "$dir"
: >empty.conf  # no settings file of the machine's
EIP_IP_ADDRESS=$ADDRESS EIP_NETWORK_MASK=255.0.0.0 EIP_PUBLISH_PERIOD_MS=$PERIOD_MS \
    KESTREL_SETTINGS_FILE=$dir/empty.conf KESTREL_RUNTIME_DIR=$dir/run "$BIN" >stdout.txt 2>&1 &
pid=$!
for _ in $(seq 1 50); do grep -q "running..." stdout.txt && break; sleep 0.1; done
grep -q "running..." stdout.txt || { echo "adapter did not start:" >&2; cat stdout.txt >&2; exit 1; }

# The scanner: a TCP connection with a registered session, held open.
exec 3<>"/dev/tcp/$ADDRESS/44818"
printf '\x65\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00' >&3

cycles() { grep -c "thread run!" stdout.txt || true; }
# Wait for the first complete cycle after the session registered.
c=$(cycles); while [ "$(cycles)" -lt $((c + 2)) ]; do sleep 0.05; done
grep -q "has been updated to UP!" stdout.txt || echo "note: no sensor was set to UP" >&2

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$pid/status"; }
r0=$(rss); n0=$(cycles); c0=$(cpu); t0=$(date +%s.%N)
# Resident memory when the run has passed 10, 100, 1000 ... cycles.
checkpoint=10; growth=""
end=$(awk -v t="$t0" -v s="$SECONDS_TO_SAMPLE" 'BEGIN { printf "%.3f", t + s }')
while awk -v e="$end" -v n="$(date +%s.%N)" 'BEGIN { exit !(n < e) }'; do
    sleep 0.2
    done_cycles=$(( $(cycles) - n0 ))
    if [ "$done_cycles" -ge "$checkpoint" ]; then
        now=$(rss)
        growth="$growth$(printf '  after %6d cycles: %6d kB (%+d kB)' "$done_cycles" "$now" "$((now - r0))")"$'\n'
        while [ "$done_cycles" -ge "$checkpoint" ]; do checkpoint=$((checkpoint * 10)); done
    fi
done
c1=$(cpu); t1=$(date +%s.%N); n1=$(cycles); r1=$(rss)
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")

# CPU between cycles: a quiet stretch well inside one period (only for periods of 1 s or more).
between="n/a"
if [ "$PERIOD_MS" -ge 1000 ]; then
    n=$(cycles); while [ "$(cycles)" -eq "$n" ]; do sleep 0.01; done
    sleep 0.5
    q=$(awk -v p="$PERIOD_MS" 'BEGIN { printf "%.2f", p / 1000 - 1.5 }')
    qc0=$(cpu); qt0=$(date +%s.%N); sleep "$q"; qc1=$(cpu); qt1=$(date +%s.%N)
    between=$(awk -v c0="$qc0" -v c1="$qc1" -v t0="$qt0" -v t1="$qt1" -v hz="$ticks" \
        'BEGIN { printf "%.2f%%", 100 * (c1 - c0) / hz / (t1 - t0) }')
fi
awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v hz="$ticks" -v n="$((n1 - n0))" \
    -v r0="$r0" -v r1="$r1" -v hwm="$hwm" -v between="$between" -v p="$PERIOD_MS" 'BEGIN {
    wall = t1 - t0; cpu = (c1 - c0) / hz;
    printf "publishing eipadapter, cycle every %d ms, a scanner session held: %d cycles in %.1f s\n", p, n, wall;
    printf "CPU: %.1f ms per second (%.2f%% of one core) overall, %.1f ms per cycle; between cycles %s\n",
        1000 * cpu / wall, 100 * cpu / wall, (n > 0 ? 1000 * cpu / n : 0), between;
    printf "resident memory: %d kB after the first cycle, %d kB after %d more (%+d kB), %d kB peak\n",
        r0, r1, n, r1 - r0, hwm;
}'
[ -n "$growth" ] && printf 'resident memory during the run (from %d kB after the first cycle):\n%s' "$r0" "$growth"
"$PROBE" "$ADDRESS" 4 100 3 >/dev/null || echo "note: the probe could not read assembly 100" >&2
