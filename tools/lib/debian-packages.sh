# shellcheck shell=bash
# Sourced by the scripts in tools/ that install what they need: Debian
# packages only, with apt-get, and only the ones not installed yet, each run
# announced as "Installing: <packages>".

# missing_debian_packages PKG...: sets the array missing to those of the
# packages dpkg does not list as installed, in the order given.
missing_debian_packages() {
  missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
}

# install_debian_packages [--quiet] [--optional "PKG ..."] PKG...: installs
# the packages after an update of the package lists (a failed update is no
# failure). --quiet hides apt-get's report of the install. A package named
# in --optional may be impossible to have: when the install fails, the
# others are installed alone. Returns apt-get's status.
install_debian_packages() {
  local quiet=0 optional=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --quiet) quiet=1; shift ;;
      --optional) optional=$2; shift 2 ;;
      *) break ;;
    esac
  done
  echo "Installing: $*"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || true
  local required=() p
  for p in "$@"; do
    [[ " $optional " == *" $p "* ]] || required+=("$p")
  done
  apt_get_install "$quiet" "$@" && return 0
  local status=$?
  [ -n "$optional" ] || return "$status"
  [ ${#required[@]} -eq 0 ] || apt_get_install "$quiet" "${required[@]}"
}

# apt_get_install QUIET PKG...: apt-get's install, its report hidden when
# QUIET is 1.
apt_get_install() {
  local quiet=$1
  shift
  if [ "$quiet" = 1 ]; then
    apt-get install -y -qq --no-install-recommends "$@" >/dev/null
  else
    apt-get install -y -qq --no-install-recommends "$@"
  fi
}

# install_missing_debian_packages [--quiet] [--optional "PKG ..."] PKG...:
# the missing ones of the packages (left in the array missing), installed as
# install_debian_packages does; status 0 when none is missing.
install_missing_debian_packages() {
  local options=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --quiet) options+=("$1"); shift ;;
      --optional) options+=("$1" "$2"); shift 2 ;;
      *) break ;;
    esac
  done
  missing_debian_packages "$@"
  [ ${#missing[@]} -eq 0 ] || install_debian_packages "${options[@]}" "${missing[@]}"
}
