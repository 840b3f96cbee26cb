#!/bin/sh
# Extracts one 50 MB stored, encrypted entry with korvtool and, on the same
# archive in the same run, with unar and 7z (when installed); prints the best
# of three wall-clock times of each.
#
#   bench/rar_extract_vs.sh [BUILD_DIR]     (default: build)
set -eu
build=${1:-build}
tool=$(cd "$build" && pwd)/bin/korvtool
work=$(mktemp -d "${TMPDIR:-/tmp}/korv-vs.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
head -c 52428800 /dev/urandom > big.bin
"$tool" rar create big.rar big.bin -p Rk4vN --store

best() {  # best of three runs of "$@", in seconds
    b=""
    for _ in 1 2 3; do
        rm -rf out && mkdir out
        s=$(date +%s.%N)
        "$@" > /dev/null 2>&1
        e=$(date +%s.%N)
        t=$(echo "$e - $s" | bc)
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
    done
    echo "$b"
}

k=$(best "$tool" rar extract big.rar big.bin -p Rk4vN -o out/big.bin)
"$tool" rar extract big.rar big.bin -p Rk4vN -o check.bin && cmp -s check.bin big.bin || { echo "korvtool output differs" >&2; exit 1; }
printf 'korvtool rar extract  %6.3f s\n' "$k"
if command -v unar > /dev/null; then
    u=$(best unar -q -f -o out -p Rk4vN big.rar)
    printf 'unar                  %6.3f s   korvtool is %.1fx faster\n' "$u" "$(echo "$u / $k" | bc -l)"
fi
if command -v 7z > /dev/null; then
    z=$(best 7z x -y -oout -pRk4vN big.rar)
    printf '7z x                  %6.3f s   korvtool is %.1fx faster\n' "$z" "$(echo "$z / $k" | bc -l)"
fi
