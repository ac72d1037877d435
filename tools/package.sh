#!/usr/bin/env bash
# Makes the packages in packages/:
#   qorflash_<version>_<arch>.deb   the program, its Vector wrapper library in
#                                   the private folder /usr/lib/<multiarch>/qorflash
#                                   (named in the program's run path), the
#                                   manual page, README, copyright, changelog
#   qorsim_<version>_<arch>.deb     the simulated bus, its manual page and
#                                   documentation, the example bus and s19 file
#   qorflash-<version>-win64.zip    qorflash.exe (x86_64), qorvxl.dll and
#                                   LICENSE.txt; in
#                                   tools/ the simulated bus qorsim.exe, its
#                                   documentation, the example bus and s19 file
#   qorflash-<version>-win32.zip    the same built for i686, for the vendors'
#                                   32-bit driver DLLs
# No package holds a stand-in driver library. The Debian packages are
# checked with lintian when it is installed: any error or warning fails.
# The version is project(VERSION) in CMakeLists.txt; the Debian revision and
# the entry for the changelog come from packaging/debian/changelog.
# The maintainer is QOR_PACKAGE_MAINTAINER, else the changelog's.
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

# The licence is written once, in LICENSE; the Debian copyright file must
# carry the same text as its licence paragraph.
licence_body() { sed -n '/^$/,$p' LICENSE | sed '1d'; }
copyright_body() {
  awk '/^License: / { text = ""; next } text != "" || /^ / { sub(/^ /, ""); text = text $0 "\n" } END { printf "%s", text }' \
    packaging/debian/copyright
}
if [ "$(licence_body)" != "$(copyright_body)" ]; then
  echo "packaging/debian/copyright's licence text differs from LICENSE" >&2
  exit 1
fi

# Debian packages the packaging needs, installed as the test command does.
packages=(cmake g++ dpkg-dev zip unzip)
[ "$windows" = 1 ] && packages+=(mingw-w64)
. tools/lib/debian-packages.sh
install_missing_debian_packages "${packages[@]}"

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
mkdir -p packages
umask 022

# --- Debian packages -------------------------------------------------------

echo "== Debian packages"
# Debian's hardening flags (stack protector, fortified functions, read-only
# relocations bound at start), as dpkg-buildflags gives them to every package.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build-pkg "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build build-pkg -j "$jobs" --target qorflash qorvxl qorsim
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-pkg/CMakeCache.txt)
changelog_version=$(sed -n '1s/^qorflash (\([^)]*\)).*/\1/p' packaging/debian/changelog)
if [ "${changelog_version%-*}" != "$version" ]; then
  echo "packaging/debian/changelog starts with $changelog_version, the program is $version:" \
       "add a changelog entry for $version" >&2
  exit 1
fi
deb_version=$changelog_version
maintainer=${QOR_PACKAGE_MAINTAINER:-$(sed -n 's/^ -- \(.*>\)  .*/\1/p' packaging/debian/changelog | head -1)}
arch=$(dpkg --print-architecture)

make_deb() {
  local pkg=$1
  local root=build-pkg/deb/$pkg
  rm -rf "$root"
  DESTDIR="$PWD/$root" cmake --install build-pkg --component "$pkg" --strip >/dev/null
  local doc=$root/usr/share/doc/$pkg
  mkdir -p "$doc"
  # Documentation and manual pages compressed, as Debian wants them; the
  # examples stay as they are, ready to use.
  find "$doc" -type f -name '*.md' -exec gzip -9n {} +
  find "$root/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} +
  cp packaging/debian/copyright "$doc/copyright"
  gzip -9nc packaging/debian/changelog >"$doc/changelog.Debian.gz"
  mkdir -p "$root/usr/share/lintian/overrides"
  cp "packaging/debian/$pkg.lintian-overrides" "$root/usr/share/lintian/overrides/$pkg"
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -type f -exec chmod 0644 {} +
  chmod 0755 "$root"/usr/bin/*

  # Depends from the libraries the binaries link, as dpkg-shlibdeps finds
  # them; it reads the package list of a source tree, so it gets a minimal one.
  local shlib=build-pkg/deb/shlibdeps-$pkg
  rm -rf "$shlib"
  mkdir -p "$shlib/debian"
  printf 'Source: qorflash\n\nPackage: %s\nArchitecture: any\n' "$pkg" >"$shlib/debian/control"
  local elf=()
  while IFS= read -r f; do
    file -b "$f" | grep -q '^ELF' && elf+=("$PWD/$f")
  done < <(find "$root" -type f)
  local depends
  depends=$(cd "$shlib" && dpkg-shlibdeps -O "${elf[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  [ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies for $pkg" >&2; exit 1; }

  mkdir -p "$root/DEBIAN"
  local size
  size=$(du -k -s --apparent-size --exclude=DEBIAN "$root" | cut -f1)
  sed -e "s|@VERSION@|$deb_version|" -e "s|@ARCH@|$arch|" -e "s|@MAINTAINER@|$maintainer|" \
      -e "s|@SIZE@|$size|" -e "s|@DEPENDS@|$depends|" "packaging/debian/$pkg.control" >"$root/DEBIAN/control"
  (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  local out=packages/${pkg}_${deb_version}_${arch}.deb
  rm -f "packages/${pkg}_"*"_${arch}.deb"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out" >/dev/null
  echo "$out"
}
command -v file >/dev/null || { echo "tools/package.sh needs file (Debian package file)" >&2; exit 1; }
make_deb qorflash
make_deb qorsim

# --- Windows zips ----------------------------------------------------------

make_zip() {
  local dir=$1 toolchain=$2 system=$3
  echo "== Windows zip ($system)"
  cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="cmake/$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" --target qorflash qorvxl qorsim
  local name=qorflash-$version-$system
  local stage=$dir/zip
  rm -rf "$stage"
  cmake --install "$dir" --component qorflash --strip --prefix "$PWD/$stage/$name" >/dev/null
  cmake --install "$dir" --component qorsim --strip --prefix "$PWD/$stage/$name" >/dev/null
  rm -f "packages/qorflash-"*"-$system.zip"
  (cd "$stage" && zip -qrX "../../packages/$name.zip" "$name")
  echo "packages/$name.zip"
}
if [ "$windows" = 1 ]; then
  make_zip build-win-pkg mingw-x86_64.cmake win64
  make_zip build-win32-pkg mingw-i686.cmake win32
fi

# --- What a package must and must never hold ---------------------------------

check() {
  local listing=$1 name=$2; shift 2
  # The stand-ins carry the vendors' file names.
  if grep -iE "pcanbasic|canapi2|sieca1|pcan_usb|pcan_pci|vxlapi|standin" <<<"$listing"; then
    echo "$name holds a test tool" >&2
    exit 1
  fi
  for want in "$@"; do
    grep -qE "$want" <<<"$listing" || { echo "$name lacks $want" >&2; exit 1; }
  done
}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb=packages/qorflash_${deb_version}_${arch}.deb
listing=$(dpkg-deb -c "$deb")
check "$listing" "$deb" "\./usr/bin/qorflash$" "\./usr/lib/$multiarch/qorflash/libqorvxl\.so$" \
  "\./usr/share/doc/qorflash/copyright$" "\./usr/share/doc/qorflash/changelog\.Debian\.gz$" \
  "\./usr/share/man/man1/qorflash\.1\.gz$" "\./usr/share/bash-completion/completions/qorflash$"
if grep -E "\./usr/bin/.*\.so|qorsim|examples/" <<<"$listing"; then
  echo "$deb holds what the program does not need" >&2
  exit 1
fi
sim=packages/qorsim_${deb_version}_${arch}.deb
check "$(dpkg-deb -c "$sim")" "$sim" "\./usr/bin/qorsim$" "\./usr/share/doc/qorsim/qorsim\.md\.gz$" \
  "\./usr/share/doc/qorsim/examples/demo-bus\.ini$" "\./usr/share/doc/qorsim/copyright$" \
  "\./usr/share/man/man1/qorsim\.1\.gz$"
# The program finds its wrapper through its run path once installed.
readelf -d build-pkg/deb/qorflash/usr/bin/qorflash | grep -q "RUNPATH.*\[\\\$ORIGIN/\.\./lib/$multiarch/qorflash\]" || {
  echo "the packaged qorflash has no run path to its wrapper" >&2
  exit 1
}
if [ "$windows" = 1 ]; then
  for system in win64 win32; do
    check "$(unzip -l "packages/qorflash-$version-$system.zip")" "$system zip" "/qorflash\.exe$" \
      "/qorvxl\.dll$" "/README\.md$" "/LICENSE\.txt$" "/tools/qorsim\.exe$" "/tools/qorsim\.md$" \
      "/tools/examples/demo-bus\.ini$"
  done
fi
if command -v lintian >/dev/null; then
  echo "== lintian"
  lintian --fail-on error,warning "$deb" "$sim"
else
  echo "== lintian not installed: the Debian packages were not checked (apt-get install lintian)"
fi
ls -l packages
