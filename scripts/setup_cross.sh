#!/usr/bin/env bash
# Installs what the ARM builds need, from Debian's packages: the cross
# toolchains, the target's development libraries (multiarch), and user-mode
# emulation with its binfmt registration, so that the target's programs run
# on this machine (also when a test starts one as a child process).
#
#   scripts/setup_cross.sh [arm64] [armhf]      (default: both)
#
# Safe to run again: what is present is left alone. Only the ARM steps call it.
set -euo pipefail

ARCHES=("$@")
[ ${#ARCHES[@]} -gt 0 ] || ARCHES=(arm64 armhf)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "setup_cross: run as root (or install sudo)" >&2; exit 1
  fi
fi

# The database client's development package (firebird-dev) is not multiarch:
# its ARM variant would replace the host's. The host's headers serve every
# target; the ARM builds link the target's client library (libfbclient2,
# brought by libsoci-firebird) directly.
# The sanitizer run-time libraries: the test build runs with them.
# libcpp-httplib-dev: the status page's HTTP library (multiarch as well).
TARGET_LIBS=(libsoci-dev libspdlog-dev libsystemd-dev libcpp-httplib-dev libgtest-dev libgmock-dev
  libbenchmark-dev libasan8 libubsan1)

need_update=0
missing=()
for arch in "${ARCHES[@]}"; do
  case "$arch" in arm64|armhf) ;; *) echo "setup_cross: unknown target $arch" >&2; exit 2 ;; esac
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $SUDO dpkg --add-architecture "$arch"
    need_update=1
  fi
  for p in "crossbuild-essential-$arch" qemu-user-static; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  for p in "${TARGET_LIBS[@]}"; do
    dpkg-query -W -f='${Status}' "$p:$arch" 2>/dev/null | grep -q "install ok installed" || missing+=("$p:$arch")
  done
done

if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
  echo "setup_cross: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends $(printf '%s\n' "${missing[@]}" | sort -u) </dev/null
else
  echo "setup_cross: all packages present"
fi

# Register the emulators with the kernel unless that is done already (a
# service manager does it at boot; a container or a bare VM may not).
BINFMT=/proc/sys/fs/binfmt_misc
if [ ! -e "$BINFMT/register" ]; then
  $SUDO mount -t binfmt_misc binfmt_misc "$BINFMT"
fi
for arch in "${ARCHES[@]}"; do
  case "$arch" in arm64) q=qemu-aarch64 ;; armhf) q=qemu-arm ;; esac
  if [ ! -e "$BINFMT/$q" ]; then
    conf=/usr/lib/binfmt.d/$q.conf
    [ -f "$conf" ] || { echo "setup_cross: no $conf" >&2; exit 1; }
    grep -v '^#' "$conf" | head -n 1 | $SUDO tee "$BINFMT/register" >/dev/null
    echo "setup_cross: registered $q"
  fi
done
