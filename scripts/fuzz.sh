#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan+UBSan) in build/fuzz and
# runs them.
#
#   scripts/fuzz.sh ci [SECONDS]              every target at once, SECONDS each
#                                              (default 20) on its seed corpus;
#                                              what scripts/test.sh runs
#   scripts/fuzz.sh long [SECONDS] [TARGET..]  one target after the other, all
#                                              cores each, SECONDS each (default
#                                              600), on a corpus kept in
#                                              build/fuzz/corpus; findings are
#                                              minimised
#   scripts/fuzz.sh build                      only build
#
# A crash, a sanitizer report, a broken round trip or a hang fails the run;
# the input is written under build/fuzz/findings/<target>/ and named in the
# log. A minimised finding goes into fuzz/corpus/<target>/ (named after the
# fault) once the fault is fixed, so that every later run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

MODE="${1:-ci}"
shift || true

BUILD="${FUZZ_BUILD:-build/fuzz}"  # another directory for a long run beside CI
SEEDS=fuzz/corpus

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi

mkdir -p "$BUILD"
echo "fuzz: building the targets in $BUILD (log $BUILD/build.log)"
if ! { CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGATEWAY_FUZZ=ON &&
       cmake --build "$BUILD"; } >"$BUILD/build.log" 2>&1; then
  tail -40 "$BUILD/build.log" >&2
  echo "fuzz: the fuzz build failed; whole log in $BUILD/build.log" >&2
  exit 1
fi
[ "$MODE" = build ] && exit 0

mapfile -t ALL < <(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Fuzzing needs no network but loopback (the tag client and simulator
# targets talk over it): where a network namespace of our own can be made,
# the targets run inside one, with its loopback up.
RUN=()
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  RUN=(unshare -n sh -c 'ip link set lo up && exec "$@"' fuzz)
fi

# Edge coverage figure of a log: "cov/total".
coverage() {
  local log="$1" total cov
  total=$(grep -o 'Loaded 1 modules *([0-9]* inline 8-bit counters)' "$log" | head -1 | grep -o '([0-9]*' | tr -d '(' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  echo "${cov:-?}/${total:-?}"
}

executions() {
  local log="$1" n
  n=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
  [ -n "$n" ] || n=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#' || true)
  echo "${n:-?}"
}

report_failure() {
  local t="$1" log="$2" dir="$3"
  echo "fuzz: $t FAILED; log $log; inputs:" >&2
  ls "$dir" 2>/dev/null | sed "s|^|  $dir/|" >&2 || true
  grep -E 'ERROR|PROPERTY BROKEN|runtime error|SUMMARY|Test unit written' "$log" | head -20 >&2 || true
}

case "$MODE" in
ci)
  SECONDS_EACH="${1:-20}"
  rm -rf "$BUILD/ci"
  echo "fuzz: running ${#ALL[@]} targets at once, ${SECONDS_EACH} s each"
  pids=()
  for t in "${ALL[@]}"; do
    mkdir -p "$BUILD/ci/$t/corpus" "$BUILD/ci/$t/findings"
    # New inputs go into a scratch corpus; the seeds are only read.
    "${RUN[@]}" "$BUILD/fuzz/$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$BUILD/ci/$t/findings/" \
      "$BUILD/ci/$t/corpus" "$SEEDS/$t" >"$BUILD/ci/$t/log" 2>&1 &
    pids+=($!)
  done
  failed=0
  for i in "${!ALL[@]}"; do
    t="${ALL[$i]}"
    if wait "${pids[$i]}"; then
      echo "fuzz: $t ok, $(executions "$BUILD/ci/$t/log") executions, coverage $(coverage "$BUILD/ci/$t/log")"
    else
      report_failure "$t" "$BUILD/ci/$t/log" "$BUILD/ci/$t/findings"
      failed=1
    fi
  done
  exit $failed
  ;;
long)
  SECONDS_EACH="${1:-600}"
  shift || true
  TARGETS=("$@")
  [ ${#TARGETS[@]} -gt 0 ] || TARGETS=("${ALL[@]}")
  JOBS="${FUZZ_JOBS:-$(nproc)}"
  failed=0
  for t in "${TARGETS[@]}"; do
    corpus="$BUILD/corpus/$t"
    findings="$BUILD/findings/$t"
    log="$BUILD/long-$t.log"
    mkdir -p "$corpus" "$findings"
    echo "fuzz: $t for ${SECONDS_EACH}s on $JOBS cores"
    if "${RUN[@]}" "$BUILD/fuzz/$t" -fork="$JOBS" -max_total_time="$SECONDS_EACH" -timeout=10 \
         -rss_limit_mb=2048 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
         -artifact_prefix="$findings/" "$corpus" "$SEEDS/$t" >"$log" 2>&1; then :; fi
    # Coverage of the whole corpus, replayed in one process: edges reached
    # of the edges instrumented in the target's program.
    "$BUILD/fuzz/$t" -runs=0 "$corpus" "$SEEDS/$t" >"$BUILD/replay-$t.log" 2>&1 || failed=1
    echo "fuzz: $t $(executions "$log") executions, coverage $(coverage "$BUILD/replay-$t.log")," \
      "corpus $(ls "$corpus" | wc -l) inputs"
    for f in "$findings"/crash-* "$findings"/timeout-* "$findings"/oom-* "$findings"/leak-*; do
      [ -e "$f" ] || continue
      failed=1
      "$BUILD/fuzz/$t" -minimize_crash=1 -runs=20000 -timeout=10 -exact_artifact_path="$f.min" "$f" \
        >"$f.minimise.log" 2>&1 || true
      echo "fuzz: $t finding $f (minimised: $f.min; how it fails: $f.minimise.log)"
    done
  done
  exit $failed
  ;;
*)
  echo "usage: scripts/fuzz.sh ci [SECONDS] | long [SECONDS] [TARGET...] | build" >&2
  exit 2
  ;;
esac
