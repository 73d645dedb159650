#!/usr/bin/env bash
# Builds the Debian package for an ARM target and checks it without installing
# it (a foreign-architecture package would replace this machine's programs):
# its architecture, that it holds the same files as this machine's package,
# that every program in it is built for the target, and that the packaged
# programs start under user-mode emulation.
#
#   tests/package/arm_package_test.sh arm64|armhf
set -euo pipefail
cd "$(dirname "$0")/../.."

ARCH=${1:-}
case "$ARCH" in
  arm64) MACHINE=AArch64 ;;
  armhf) MACHINE=ARM ;;
  *) echo "usage: $0 arm64|armhf" >&2; exit 2 ;;
esac

fail() { echo "$ARCH package test: FAILED: $*" >&2; exit 1; }
step() { echo "$ARCH package test: $*"; }

BUILD_LOG=$(mktemp)
DEB=$(scripts/package.sh "$ARCH" 2>"$BUILD_LOG" | tail -1) || { cat "$BUILD_LOG" >&2; fail "the package did not build"; }
rm -f "$BUILD_LOG"
step "package $DEB"
[ "$(dpkg-deb -f "$DEB" Architecture)" = "$ARCH" ] || fail "architecture $(dpkg-deb -f "$DEB" Architecture)"

HOST_DEB=$(ls build/package-"$(dpkg --print-architecture)"/kestrel-gateway_*.deb 2>/dev/null | tail -1 || true)
if [ -n "$HOST_DEB" ]; then
  diff <(dpkg-deb -c "$HOST_DEB" | awk '{print $1, $6}' | sort) \
       <(dpkg-deb -c "$DEB" | awk '{print $1, $6}' | sort) \
    || fail "its files differ from those of $HOST_DEB"
fi

ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
dpkg-deb -x "$DEB" "$ROOT"
for program in eipadapter tagpusher statuspage eipprobe tagtool; do
  file=$ROOT/usr/bin/$program
  [ -x "$file" ] || fail "no /usr/bin/$program"
  readelf -h "$file" | grep -q "Machine: *$MACHINE\$" || fail "$program is not built for $MACHINE"
done

step "the packaged programs start under emulation"
# An address that is not on this machine: the adapter cannot bind it and ends with 3.
rc=0
out=$(cd "$ROOT" && EIP_IP_ADDRESS=203.0.113.1 EIP_LOG_FILE="$ROOT/cip_log.txt" \
  KESTREL_SETTINGS_FILE=/dev/null KESTREL_RUNTIME_DIR="$ROOT/run" timeout 60 "$ROOT/usr/bin/eipadapter" 2>&1) || rc=$?
echo "$out" | grep -q "CIP INIT" || { echo "$out" >&2; fail "eipadapter did not start"; }
[ "$rc" = 3 ] || { echo "$out" >&2; fail "eipadapter ended with $rc, expected 3"; }
# The tag writer runs until it is stopped; SIGTERM ends it.
rc=0
(cd "$ROOT" && TAGPUSHER_LOG_FILE="$ROOT/tagpusher_log.txt" KESTREL_SETTINGS_FILE=/dev/null KESTREL_RUNTIME_DIR="$ROOT/run" \
  timeout -s TERM 5 "$ROOT/usr/bin/tagpusher" >/dev/null 2>&1) || rc=$?
[ "$rc" = 124 ] || fail "tagpusher ended with $rc before it was stopped"
grep -q "Ethernet/IP daemon started" "$ROOT/tagpusher_log.txt" || fail "tagpusher did not start"
# The status page's program starts and names its settings.
out=$(KESTREL_SETTINGS_FILE=/dev/null timeout 60 "$ROOT/usr/bin/statuspage" --help 2>&1) \
  || { echo "$out" >&2; fail "statuspage --help failed"; }
echo "$out" | grep -q "STATUS_HTTP_PORT (default 8080)" || { echo "$out" >&2; fail "statuspage --help names no settings"; }
step "passed"
