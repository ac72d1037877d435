#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test through
# ctest: once in the normal build and once under AddressSanitizer and
# UndefinedBehaviorSanitizer; then every fuzz target for a short run
# (QOR_FUZZ_SECONDS, 20 s each) when clang's fuzzer runtime is installed.
# Usage: tools/test.sh [--no-sanitize] [--no-fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=1
fuzz=1
for arg in "$@"; do
  case "$arg" in
    --no-sanitize) sanitize=0 ;;
    --no-fuzz) fuzz=0 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

# Debian packages the build and the tests need.
packages=(cmake g++ ninja-build libgtest-dev libgmock-dev srecord python3 python3-can clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || true
  # python3-can serves one interoperability test and clang the fuzz stage
  # only; the build must not fail where they cannot be had.
  optional=(python3-can clang libclang-rt-14-dev)
  required=()
  for p in "${missing[@]}"; do
    [[ " ${optional[*]} " == *" $p "* ]] || required+=("$p")
  done
  apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
    { [ ${#required[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${required[@]}"; }
fi

jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DQOR_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "== build and test"
run_suite build
if [ "$sanitize" = 1 ]; then
  echo "== build and test with sanitizers"
  run_suite build-asan -DQOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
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
