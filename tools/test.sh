#!/usr/bin/env bash
# Installs what is missing, checks that the includes point down the layers
# without circles (tools/check-layers.sh), configures, builds and runs every
# test through ctest: once in the normal build, then the command blocks of
# README.md and docs/ as a reader pastes them (tools/check-doc-commands.sh),
# then the SocketCAN end-to-end tests in a
# user-mode Linux kernel with vcan0 (tools/kernel-can.sh), then once under
# AddressSanitizer and UndefinedBehaviorSanitizer; then the Windows stage: the mingw-w64 cross
# builds (tools/build-windows.sh), the Windows unit suites under wine,
# qorflash.exe end to end under wine against a native qorsim, and against
# qorsim.exe under wine; then every
# fuzz target for a short run (QOR_FUZZ_SECONDS, 20 s each) when clang's
# fuzzer runtime is installed. With lintian installed, the Debian packages
# are made (tools/package.sh --no-windows) and must pass it without an error
# or a warning.
# Usage: tools/test.sh [--no-kernel] [--no-sanitize] [--no-windows] [--no-fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."

kernel=1
sanitize=1
windows=1
fuzz=1
for arg in "$@"; do
  case "$arg" in
    --no-kernel) kernel=0 ;;
    --no-sanitize) sanitize=0 ;;
    --no-windows) windows=0 ;;
    --no-fuzz) fuzz=0 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

# Debian packages the build and the tests need.
packages=(cmake g++ ninja-build libgtest-dev libgmock-dev srecord python3 python3-can python3-jsonschema clang
          libclang-rt-14-dev)
# The Windows stage: cross compilers, GoogleTest's sources (in libgtest-dev)
# and wine64 (no 32-bit wine: 32-bit programs cannot run on these machines);
# strace shows how qorsim.exe writes its lines.
[ "$windows" = 1 ] && packages+=(mingw-w64 wine64 strace)
# python3-can serves one interoperability test, python3-jsonschema the run
# report's schema checks (which skip without it) and clang the fuzz stage
# only; the build must not fail where they cannot be had.
. tools/lib/debian-packages.sh
install_missing_debian_packages --optional "python3-can python3-jsonschema clang libclang-rt-14-dev" "${packages[@]}"

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DQOR_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "== layers: includes point down, no circles"
tools/check-layers.sh

echo "== build and test"
run_suite build
echo "== command blocks of README.md and docs/, run as pasted"
tools/check-doc-commands.sh build
if [ "$kernel" = 1 ]; then
  echo "== SocketCAN in a user-mode Linux kernel"
  # 77: the user-mode kernel cannot start here; kernel-can.sh said why.
  kernel_rc=0
  BUILD_DIR=build tools/kernel-can.sh || kernel_rc=$?
  if [ "$kernel_rc" = 77 ]; then
    echo "== SocketCAN kernel tests skipped: the user-mode kernel cannot start here (reason above)"
  elif [ "$kernel_rc" != 0 ]; then
    exit "$kernel_rc"
  fi
else
  echo "== SocketCAN kernel tests skipped: --no-kernel"
fi
if [ "$sanitize" = 1 ]; then
  echo "== build and test with sanitizers"
  run_suite build-asan -DQOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
fi

if command -v lintian >/dev/null; then
  echo "== Debian packages, checked with lintian"
  JOBS=$jobs tools/package.sh --no-windows
fi

if [ "$windows" = 1 ]; then
  echo "== Windows stage: cross builds, unit suites and end to end under wine"
  stage_start=$(date +%s)
  JOBS=$jobs tools/build-windows.sh -DQOR_WERROR=ON
  # One private prefix and one persistent wine server for the whole stage:
  # each program then starts in a fraction of a second.
  WINEPREFIX=$(mktemp -d)
  export WINEPREFIX WINEDEBUG=-all WINELOADER=/usr/lib/wine/wine64
  unset DISPLAY
  stop_wine() {
    /usr/lib/wine/wineserver64 -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
  }
  trap stop_wine EXIT
  # The server first (a second "-p" fails once wineboot has started one),
  # then the prefix; wineboot also starts wine's services, so that no test
  # program starts them later with its output pipes still open.
  /usr/lib/wine/wineserver64 -p
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
  (cd build-win && ctest --output-on-failure -j "$jobs")
  # The end-to-end tests live in the Linux suite and run the Windows build.
  (cd build && QOR_WINDOWS_BUILD="$PWD/../build-win" ctest --output-on-failure -j "$jobs" -R '^Wine(EndToEnd|Families|Qorsim)\.')
  # Only system DLLs imported: nothing else has to be shipped beside the
  # program, its Vector wrapper and the simulated bus.
  for exe in build-win/bin/qorflash.exe build-win32/bin/qorflash.exe \
             build-win/bin/qorvxl.dll build-win32/bin/qorvxl.dll \
             build-win/bin/qorsim.exe build-win32/bin/qorsim.exe; do
    if x86_64-w64-mingw32-objdump -p "$exe" | grep -i "DLL Name" |
        grep -viE "(kernel32|user32|advapi32|shell32|winmm|msvcrt|ws2_32)\.dll"; then
      echo "$exe imports a DLL that is not a system DLL" >&2
      exit 1
    fi
  done
  # The resources: every binary a version resource (type 16) with the
  # build's version, maker and copyright; the program the manifest that
  # makes long paths work, with the same version.
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win/CMakeCache.txt)
  company=$(sed -n 's/^set(QOR_COMPANY "\(.*\)")$/\1/p' CMakeLists.txt)
  copyright=$(sed -n 's/^set(QOR_COPYRIGHT "\(.*\)")$/\1/p' CMakeLists.txt)
  for bin in build-win/bin/qorflash.exe build-win32/bin/qorflash.exe \
             build-win/bin/qorvxl.dll build-win32/bin/qorvxl.dll \
             build-win/bin/qorsim.exe build-win32/bin/qorsim.exe; do
    if ! x86_64-w64-mingw32-objdump -p "$bin" |
        sed -n '/The .rsrc Resource Directory section/,$p' | grep -q "^ *[0-9a-f]* *Entry: ID: 0x000010,"; then
      echo "$bin has no version resource" >&2
      exit 1
    fi
    x86_64-w64-mingw32-objcopy -O binary --only-section=.rsrc "$bin" build-win/rsrc.bin
    rsrc=$(tr -d '\000' <build-win/rsrc.bin)
    for want in "ProductVersion$version" "FileVersion$version" "CompanyName$company" "LegalCopyright$copyright"; do
      if ! grep -qF "$want" <<<"$rsrc"; then
        echo "$bin: its version resource lacks $want" >&2
        exit 1
      fi
    done
    case "$bin" in
      *qorflash.exe)
        if ! grep -q "<longPathAware[^>]*>true</longPathAware>" <<<"$rsrc" ||
           ! grep -q "<assemblyIdentity [^>]*version=\"$version.0\"" <<<"$rsrc"; then
          echo "$bin lacks its manifest, or the manifest's version is not $version.0" >&2
          exit 1
        fi ;;
    esac
  done
  echo "== Windows stage took $(( $(date +%s) - stage_start )) s"
fi

# The fuzz targets need clang with its libFuzzer runtime.
fuzzer_runtime() {
  command -v clang++ >/dev/null 2>&1 &&
    ls "$(clang++ -print-resource-dir 2>/dev/null)"/lib/linux/libclang_rt.fuzzer-*.a >/dev/null 2>&1
}
if [ "$fuzz" = 1 ]; then
  if fuzzer_runtime; then
    echo "== fuzz targets, ${QOR_FUZZ_SECONDS:-20} s each"
    tools/fuzz.sh "${QOR_FUZZ_SECONDS:-20}"
  else
    echo "== fuzz targets skipped: clang's fuzzer runtime (libclang-rt-14-dev) is not installed"
  fi
fi
