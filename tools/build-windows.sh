#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64:
#   build-win/bin/qorflash.exe    x86_64, with its tests and the stand-in
#                                 driver DLLs (build-win/standin/)
#   build-win32/bin/qorflash.exe  i686, compiled and linked only (32-bit
#                                 programs cannot run on these machines)
# Usage: tools/build-windows.sh [--no-tests] [extra cmake arguments]
# Needs: apt-get install mingw-w64 (tools/test.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/.."

testing=ON
extra=()
for arg in "$@"; do
  case "$arg" in
    --no-tests) testing=OFF ;;
    *) extra+=("$arg") ;;
  esac
done
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

build() {
  local dir=$1 toolchain=$2 tests=$3
  cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="cmake/$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING="$tests" "${extra[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== x86_64 (build-win)"
build build-win mingw-x86_64.cmake "$testing"
echo "== i686 (build-win32)"
build build-win32 mingw-i686.cmake OFF
ls -l build-win/bin/qorflash.exe build-win32/bin/qorflash.exe
