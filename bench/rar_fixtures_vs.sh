#!/bin/sh
# Extracts every entry of the shared RAR fixtures with korvtool (one call per
# entry, as the program reads its data files) and every archive whole with
# unar, in the same run; prints the best of three wall-clock totals of each.
# Entries the reader does not handle fail quickly and count all the same.
#
#   bench/rar_fixtures_vs.sh [BUILD_DIR] [FIXTURE_DIR]
set -eu
build=${1:-build}
fixtures=${2:-$(dirname "$0")/../../shared/fixtures/rar}
tool=$(cd "$build" && pwd)/bin/korvtool
fixtures=$(cd "$fixtures" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/korv-fixtures.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
# archive<TAB>password<TAB>name, one line per entry with data; and one line
# per archive
python3 - "$fixtures/expected.json" > "$work/entries" 2> "$work/archives" <<'PY'
import json, sys
for archive, info in json.load(open(sys.argv[1])).items():
    print("%s\t%s\t" % (archive, info.get("password") or ""), file=sys.stderr)
    for e in info.get("entries", []):
        if not e.get("directory"):
            print("%s\t%s\t%s" % (archive, info.get("password") or "", e["name"]))
PY
korvtool_all() {
    while IFS="	" read -r archive password name; do
        if [ -n "$password" ]; then
            "$tool" rar extract "$fixtures/$archive" "$name" -p "$password" -o "$work/out.bin" 2>/dev/null || true
        else
            "$tool" rar extract "$fixtures/$archive" "$name" -o "$work/out.bin" 2>/dev/null || true
        fi
    done < "$work/entries"
}
unar_all() {
    while IFS="	" read -r archive password _; do
        rm -rf "$work/unar" && mkdir "$work/unar"
        unar -q -f -o "$work/unar" ${password:+-p "$password"} "$fixtures/$archive" > /dev/null 2>&1 || true
    done < "$work/archives"
}
best() {  # best of three runs of "$@", in seconds
    b=""
    for _ in 1 2 3; do
        s=$(date +%s.%N)
        "$@"
        e=$(date +%s.%N)
        t=$(echo "$e - $s" | bc)
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
    done
    echo "$b"
}
n=$(wc -l < "$work/entries")
k=$(best korvtool_all)
printf 'korvtool rar extract, %s entries  %6.3f s\n' "$n" "$k"
if command -v unar > /dev/null; then
    u=$(best unar_all)
    printf 'unar, every archive whole     %6.3f s   korvtool takes %.2fx unar'"'"'s time\n' "$u" "$(echo "$k / $u" | bc -l)"
fi
