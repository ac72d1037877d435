#!/usr/bin/env bash
# Makes the packages: a Debian package of the Linux program and a zip with
# the Windows program (qorflash.exe, README, docs, examples), both in
# packages/, each with the Vector wrapper library beside the program.
# Neither holds a stand-in driver library or qorsim.
# Usage: tools/package.sh [--no-windows]
set -euo pipefail
cd "$(dirname "$0")/.."

windows=1
for arg in "$@"; do
  case "$arg" in
    --no-windows) windows=0 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
mkdir -p packages

echo "== Debian package"
cmake -S . -B build-pkg "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-pkg -j "$jobs" --target qorflash qorvxl
(cd build-pkg && cpack -G DEB -B "$PWD/../packages" >/dev/null)
rm -rf packages/_CPack_Packages

if [ "$windows" = 1 ]; then
  echo "== Windows zip"
  cmake -S . -B build-win-pkg "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build build-win-pkg -j "$jobs" --target qorflash qorvxl
  (cd build-win-pkg && cpack -G ZIP -B "$PWD/../packages" >/dev/null)
  rm -rf packages/_CPack_Packages
fi
# What a package must and must never hold.
check() {
  local listing=$1 name=$2; shift 2
  if grep -iE "pcanbasic|qorsim\b|qorsim(\.exe)?$|standin" <<<"$listing" | grep -v "docs/qorsim.md"; then
    echo "$name holds a test tool" >&2
    exit 1
  fi
  for want in "$@"; do
    grep -q "$want" <<<"$listing" || { echo "$name lacks $want" >&2; exit 1; }
  done
}
check "$(dpkg-deb -c packages/qorflash_*_amd64.deb)" "Debian package" "\./usr/bin/qorflash$" "\./usr/bin/libqorvxl\.so$" README.md examples/demo-app.s19
if [ "$windows" = 1 ]; then
  check "$(unzip -l packages/qorflash-*-win64.zip)" "Windows zip" "/qorflash.exe$" "/qorvxl\.dll$" README.md examples/demo-app.s19
fi
ls -l packages
