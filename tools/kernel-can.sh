#!/usr/bin/env bash
# The SocketCAN (interface kind 9) end-to-end tests on a real Linux CAN
# stack: boots Debian's user-mode Linux kernel (an ordinary process, with the
# host's file system as its root) with vcan0 up, and runs
# tools/kernel-can-inside.sh in it against `qorsim --candevice vcan0`.
# Installs what it needs (user-mode-linux, kmod, can-utils) with apt-get.
# Prints every case and the summary line; exits 0 only when every case
# passed, 77 when the user-mode kernel cannot start here (the reason is
# printed), else 1.
# A failed run keeps its case folders (outputs, logs, dumps) and names them;
# KEEP_WORK=1 keeps them after a passing run too.
# Usage: BUILD_DIR=build tools/kernel-can.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${BUILD_DIR:-build}" 2>/dev/null && pwd) || { echo "kernel-can: no build at ${BUILD_DIR:-build}" >&2; exit 1; }
for b in qorflash qorsim; do
  [ -x "$build/bin/$b" ] || { echo "kernel-can: $build/bin/$b is missing; build first" >&2; exit 1; }
done

. tools/lib/debian-packages.sh
if ! install_missing_debian_packages --quiet user-mode-linux kmod can-utils iproute2 srecord python3; then
  echo "kernel-can: cannot start the user-mode kernel: installing ${missing[*]} failed" >&2
  exit 77
fi
kernel=/usr/bin/linux.uml
[ -x "$kernel" ] || { echo "kernel-can: cannot start the user-mode kernel: $kernel is missing" >&2; exit 77; }

work=$(mktemp -d /tmp/qor-kernel-can.XXXXXX)
keep=${KEEP_WORK:-0}
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

cat >"$work/init.sh" <<EOF
#!/bin/sh
export QOR_BUILD='$build' WORK='$work'
exec /bin/bash '$root/tools/kernel-can-inside.sh'
EOF
chmod +x "$work/init.sh"

start=$(date +%s)
# The kernel's own exit code says nothing about the tests; it is bounded
# so that a hung case cannot hold up the caller.
timeout 900 "$kernel" mem=768M root=/dev/root rootfstype=hostfs rootflags=/ rw \
  init="$work/init.sh" con=null con0=fd:0,fd:1 </dev/null >"$work/console.log" 2>&1 || true
took=$(( $(date +%s) - start ))

if [ ! -e "$work/started" ]; then
  echo "kernel-can: cannot start the user-mode kernel; its last words:" >&2
  tail -5 "$work/console.log" >&2
  exit 77
fi
[ -s "$work/results" ] && cat "$work/results"
if [ ! -s "$work/summary" ]; then
  echo "kernel-can: the tests did not finish inside the kernel ($took s); its last words:" >&2
  tail -5 "$work/console.log" >&2
  [ -s "$work/setup.log" ] && cat "$work/setup.log" >&2
  keep=1
  echo "kernel-can: files kept in $work" >&2
  exit 1
fi
summary=$(cat "$work/summary")
echo "$summary ($took s in the user-mode kernel)"
if [ "${summary#0 passed}" != "$summary" ] || [ "${summary% 0 failed}" = "$summary" ]; then
  keep=1
  echo "kernel-can: files kept in $work" >&2
  exit 1
fi
