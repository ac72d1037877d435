#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test through
# ctest: once in the normal build and once under AddressSanitizer and
# UndefinedBehaviorSanitizer. Usage: tools/test.sh [--no-sanitize]
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=1
for arg in "$@"; do
  case "$arg" in
    --no-sanitize) sanitize=0 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

# Debian packages the build and the tests need.
packages=(cmake g++ ninja-build libgtest-dev libgmock-dev srecord python3 python3-can)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || true
  # python3-can serves one interoperability test only; the build must not
  # fail where it cannot be had.
  apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
    apt-get install -y -qq --no-install-recommends "${missing[@]/python3-can/}"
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
