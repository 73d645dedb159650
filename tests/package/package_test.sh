#!/usr/bin/env bash
# Builds the Debian package of the gateway, installs it on this machine,
# checks its files, the settings file's permissions and the systemd units,
# upgrades it over itself with a changed settings file (which must be kept),
# then removes and purges it and checks that nothing is left.
#
#   tests/package/package_test.sh       (root only; the package is built by scripts/package.sh)
set -euo pipefail
cd "$(dirname "$0")/../.."

PKG=kestrel-gateway
CONF=/etc/kestrel/gateway.conf

if [ "$(id -u)" -ne 0 ]; then
  echo "package test: skipped (installing a package needs root)"
  exit 0
fi
# One run at a time on a machine: parallel runs would install the same package.
exec 9>/var/lock/kestrel-package-test.lock
flock 9

if dpkg-query -W -f='${Status}' "$PKG" 2>/dev/null | grep -q "install ok installed"; then
  echo "package test: $PKG is installed on this machine already; not touching it" >&2
  exit 1
fi

# dpkg, waiting while another program (apt-get in a setup script) holds its lock.
pkg() {
  local out
  for _ in $(seq 1 300); do
    if out=$(dpkg "$@" 2>&1 </dev/null); then return 0; fi
    echo "$out" | grep -q "lock" || { echo "$out" >&2; return 1; }
    sleep 1
  done
  echo "$out" >&2; return 1
}
fail() { echo "package test: FAILED: $*" >&2; exit 1; }
step() { echo "package test: $*"; }

cleanup() { pkg -P "$PKG" >/dev/null 2>&1 || true; }
trap cleanup EXIT

BUILD_LOG=$(mktemp)
DEB=$(scripts/package.sh 2>"$BUILD_LOG" | tail -1) || { cat "$BUILD_LOG" >&2; fail "the package did not build"; }
rm -f "$BUILD_LOG"
step "package $DEB"

step "installing"
pkg -i "$DEB"

for f in /usr/bin/eipadapter /usr/bin/tagpusher /usr/bin/statuspage /usr/bin/eipprobe /usr/bin/tagtool \
         /usr/share/kestrel/schema.sql \
         /usr/share/doc/kestrel-gateway/README.md /usr/share/doc/kestrel-gateway/docs/operations.md \
         /lib/systemd/system/kestrel-eipadapter.service \
         /lib/systemd/system/kestrel-tagpusher.service \
         /lib/systemd/system/kestrel-statuspage.service "$CONF"; do
  [ -e "$f" ] || fail "$f is not installed"
done
ls /usr/share/kestrel/eds/*.eds >/dev/null 2>&1 || fail "no EDS file in /usr/share/kestrel/eds"
VERSION=$(dpkg-query -W -f='${Version}' "$PKG")
for prog in eipadapter tagpusher; do
  [ "$("/usr/bin/$prog" --version)" = "$prog $VERSION" ] || fail "$prog --version is not the package's $VERSION"
done
dpkg-query -W -f='${Conffiles}\n' "$PKG" | grep -q " $CONF " || fail "$CONF is not a configuration file"

getent passwd kestrel >/dev/null || fail "no user kestrel"
[ "$(stat -c '%U:%G %a' "$CONF")" = "root:kestrel 640" ] \
  || fail "$CONF is $(stat -c '%U:%G %a' "$CONF"), expected root:kestrel 640"
[ "$(stat -c '%U:%G %a' /var/log/kestrel)" = "kestrel:kestrel 750" ] \
  || fail "/var/log/kestrel is $(stat -c '%U:%G %a' /var/log/kestrel)"
su -s /bin/sh -c "cat $CONF >/dev/null" kestrel || fail "the services' user cannot read $CONF"
su -s /bin/sh -c "cat $CONF >/dev/null" nobody 2>/dev/null && fail "other users can read $CONF"

step "verifying the units"
for unit in kestrel-eipadapter kestrel-tagpusher kestrel-statuspage; do
  file=/lib/systemd/system/$unit.service
  program=$(sed -n 's/^ExecStart=//p' "$file")
  if [ -x "$program" ]; then
    if ! out=$(systemd-analyze verify "$file" 2>&1) || [ -n "$out" ]; then
      echo "$out" >&2; fail "systemd-analyze verify $unit"
    fi
  else
    fail "$unit starts $program, which is not installed"
  fi
  grep -q '^User=kestrel$' "$file" || fail "$unit runs as root"
  grep -q '^Restart=on-failure$' "$file" || fail "$unit does not restart"
  grep -q '^KillSignal=SIGTERM$' "$file" || fail "$unit is not stopped with SIGTERM"
  if grep -v '^#' "$file" | grep -qi 'password'; then fail "$unit names a password"; fi
  grep -q '^RuntimeDirectory=kestrel$' "$file" || fail "$unit has no runtime directory for the snapshots"
  if [ "$unit" != kestrel-statuspage ]; then
    # The programs tell systemd when they are ready and send keep-alives.
    grep -q '^Type=notify$' "$file" || fail "$unit is not Type=notify"
    grep -q '^WatchdogSec=10$' "$file" || fail "$unit has no watchdog"
  fi
  for hardening in NoNewPrivileges=yes ProtectSystem=full ProtectHome=yes PrivateTmp=yes; do
    grep -q "^$hardening\$" "$file" || fail "$unit lacks $hardening"
  done
done

step "the services' user runs the adapter with the packaged settings"
# An address that is not on this machine: the adapter cannot bind it and ends.
out=$(cd /var/log/kestrel && EIP_IP_ADDRESS=203.0.113.1 timeout 10 setpriv --reuid=kestrel --regid=kestrel --init-groups /usr/bin/eipadapter 2>&1 || true)
echo "$out" | grep -q "CIP INIT" || { echo "$out" >&2; fail "eipadapter did not start"; }
[ "$(stat -c %U /var/log/kestrel/cip_log.txt 2>/dev/null)" = "kestrel" ] \
  || fail "eipadapter did not write its log to /var/log/kestrel"

step "the services' user runs the tag writer with the packaged settings"
# It runs until stopped; its log goes to the packaged log directory.
rc=0
(cd /var/log/kestrel && timeout -s TERM 3 setpriv --reuid=kestrel --regid=kestrel --init-groups \
  /usr/bin/tagpusher >/dev/null 2>&1) || rc=$?
# timeout answers 124 when it had to stop the program, which then ended on SIGTERM.
[ "$rc" = 124 ] || fail "tagpusher ended with $rc before it was stopped"
pgrep -u kestrel >/dev/null && fail "a program of the services' user still runs after SIGTERM"
[ "$(stat -c %U /var/log/kestrel/ethernet_ip_log.txt 2>/dev/null)" = "kestrel" ] \
  || fail "tagpusher did not write its log to /var/log/kestrel"

step "the services' user runs the status page with the packaged settings"
# It answers on the packaged address (a free port: another one may be in use on
# this machine) and ends on SIGTERM.
statuspage_out=$(mktemp)
sp_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
STATUS_HTTP_PORT=$sp_port setpriv --reuid=kestrel --regid=kestrel --init-groups /usr/bin/statuspage \
  >"$statuspage_out" 2>&1 &
sp_pid=$!
answered=0
for _ in $(seq 1 100); do
  if python3 -c 'import urllib.request,sys; sys.exit(0 if urllib.request.urlopen("http://127.0.0.1:'"$sp_port"'/api/status", timeout=2).status == 200 else 1)' 2>/dev/null; then
    answered=1; break
  fi
  sleep 0.1
done
kill -TERM "$sp_pid" 2>/dev/null || true
sp_rc=0; wait "$sp_pid" || sp_rc=$?
[ "$answered" = 1 ] || { cat "$statuspage_out" >&2; fail "statuspage did not answer on 127.0.0.1:$sp_port"; }
[ "$sp_rc" = 0 ] || { cat "$statuspage_out" >&2; fail "statuspage ended with $sp_rc on SIGTERM"; }
rm -f "$statuspage_out"

step "upgrading over itself with a changed settings file"
echo "EIP_HOST_NAME=plant-7" >> "$CONF"
pkg -i "$DEB"
grep -q '^EIP_HOST_NAME=plant-7$' "$CONF" || fail "the upgrade replaced the changed settings file"
[ "$(stat -c '%U:%G %a' "$CONF")" = "root:kestrel 640" ] || fail "the upgrade changed $CONF's permissions"

step "removing"
pkg -r "$PKG"
[ -e /usr/bin/eipadapter ] && fail "eipadapter is left after removal"
[ -e /usr/bin/statuspage ] && fail "statuspage is left after removal"
[ -e "$CONF" ] || fail "removal (not purge) dropped the settings file"

step "purging"
pkg -P "$PKG"
for f in "$CONF" /etc/kestrel /var/log/kestrel /lib/systemd/system/kestrel-eipadapter.service; do
  [ -e "$f" ] && fail "$f is left after purge"
done
getent passwd kestrel >/dev/null && fail "user kestrel is left after purge"
dpkg-query -W -f='${Status}' "$PKG" 2>/dev/null | grep -q "installed" && fail "$PKG still known to dpkg"
trap - EXIT
step "passed"
