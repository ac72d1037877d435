#!/bin/bash
# The bash completion the package installs: what it offers after a keyword,
# for a keyword begun, and file names for file arguments.
set -u
source "$1/packaging/bash-completion/qorflash"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" && touch app.s19 line.txt
failed=0
expect() {
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _qorflash
    local got="${COMPREPLY[*]}"
    if [[ $got != "$want" ]]; then
        echo "FAIL: [$*] gave [$got], expected [$want]"
        failed=1
    fi
}
expect "/BAUDRATE" qorflash /BAU
expect "/bl_id /bl_id_ext /baudrate" qorflash /b
expect "10k 20k 33k 50k 83k 100k 125k 250k 500k 800k 1000k user-def" qorflash /BAUDRATE ""
expect "0 1 2 3 5 8 9 10" qorflash /interface ""
expect "HCS08 HCS08DZ128" qorflash /CHECK HCS08
expect "ALL" qorflash /MODULE A
expect "app.s19" qorflash /S19_FILE a
expect "line.txt" qorflash /s19_file app.s19 /SCRIPT l
expect "--help --version" qorflash --
expect "" qorflash /S19_FILE app.s19 --
expect "" qorflash /NETHANDLE ""
exit $failed
