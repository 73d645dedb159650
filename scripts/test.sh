#!/usr/bin/env bash
# Sets up the machine, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. Tests that need a database
# start a private Firebird server of their own; tests that need a network use
# loopback or network namespaces they create themselves, and as root they run
# where nothing but loopback exists.
set -euo pipefail
cd "$(dirname "$0")/.."

# One line per step, so that a long step is never a silent one.
step() { echo "test.sh: $*"; }

step "packages (scripts/setup.sh)"
scripts/setup.sh

BUILD=build/test
step "building with sanitizers in $BUILD"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGATEWAY_SANITIZE=ON -DGATEWAY_WERROR=ON
cmake --build "$BUILD"

# Test peers written by others come from the npm registry, pinned by the lock file.
if [ -f tests/peers/package-lock.json ]; then
  step "test peers (npm ci in tests/peers)"
  (cd tests/peers && npm ci --no-audit --no-fund --loglevel=error)
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TESTS=(ctest --test-dir "$BUILD" --output-on-failure --timeout 300 -j "$(nproc)" "$@")
step "x86-64 test suite (ctest in $BUILD)"
# Run as root, the tests run in a network namespace with nothing but a
# loopback interface, so that a name lookup or a connection beyond the machine
# fails the run; the namespaces the tests make for themselves are made inside
# it. Everything that needs a registry (setup, npm ci) has run before.
if [ "$(id -u)" -eq 0 ]; then
  unshare --net -- bash -c 'ip link set lo up && exec "$@"' loopback-only "${TESTS[@]}"
else
  echo "test.sh: not root, so the tests share the machine's network" >&2
  "${TESTS[@]}"
fi

# The Debian package: build, install, upgrade, remove and purge on this machine.
step "Debian package test (install, upgrade, remove, purge)"
tests/package/package_test.sh

# Every fuzz target for a short time on its seed corpus (clang, libFuzzer,
# ASan+UBSan, in build/fuzz); a finding fails the run and is named in the log.
step "fuzz run (every target 20 s on its seeds, in build/fuzz)"
scripts/fuzz.sh ci

# The gateway's ARM targets: cross-built, the suite and the package checks
# under user-mode emulation (KESTREL_TEST_ARM=0 leaves them out of a quick
# local run; CI runs them).
if [ "${KESTREL_TEST_ARM:-1}" != 0 ]; then
  step "arm64: cross-build, suite and package check under emulation"
  scripts/test_arm.sh arm64 "$@"
  step "armhf: cross-build, suite and package check under emulation"
  scripts/test_arm.sh armhf "$@"
else
  step "arm64 and armhf left out (KESTREL_TEST_ARM=0)"
fi
step "all steps passed"
