#!/bin/sh
# The shared RAR fixtures, every archive whole, korvtool against unar and
# lsar in the same run, whole processes:
#   unpack: one `korvtool rar x` per archive into a fresh folder, against one
#           `unar` per archive;
#   test:   one `korvtool rar t` per archive, against one `lsar -t`;
#   entry:  one `korvtool rar extract` per entry (the only way before `x`),
#           against unar as above.
# Each figure is the best of five wall-clock totals; the two sides take turns,
# so that a busy machine weighs on both alike. Entries a reader cannot decode
# fail quickly and count all the same.
#
#   bench/rar_fixtures_vs.sh [BUILD_DIR] [FIXTURE_DIR] [KINDS]
#
# KINDS: any of "unpack test entry" (default: unpack test). BUILD_DIR may also
# name a korvtool binary directly.
set -eu
build=${1:-build}
fixtures=${2:-$(dirname "$0")/../../shared/fixtures/rar}
kinds=${3:-unpack test}
if [ -x "$build" ] && [ ! -d "$build" ]; then
    tool=$(cd "$(dirname "$build")" && pwd)/$(basename "$build")
else
    tool=$(cd "$build" && pwd)/bin/korvtool
fi
fixtures=$(cd "$fixtures" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/korv-fixtures.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
# archive<TAB>password<TAB>name, one line per entry with data; and one line
# per archive (a volume set once, by its first volume)
python3 - "$fixtures/expected.json" > "$work/entries" 2> "$work/archives" <<'PY'
import json, sys
for archive, info in json.load(open(sys.argv[1])).items():
    print("%s\t%s\t" % (archive, info.get("password") or ""), file=sys.stderr)
    for e in info.get("entries", []):
        if not e.get("directory") and not e.get("split_before"):
            print("%s\t%s\t%s" % (archive, info.get("password") or "", e["name"]))
PY

korvtool_entries() {
    while IFS="	" read -r archive password name; do
        "$tool" rar extract "$fixtures/$archive" "$name" ${password:+-p "$password"} -o "$work/out.bin" 2>/dev/null || true
    done < "$work/entries"
}
korvtool_unpack() {
    while IFS="	" read -r archive password _; do
        rm -rf "$work/out" && mkdir "$work/out"
        "$tool" rar x "$fixtures/$archive" "$work/out" ${password:+-p "$password"} > /dev/null 2>&1 || true
    done < "$work/archives"
}
korvtool_test() {
    while IFS="	" read -r archive password _; do
        "$tool" rar t "$fixtures/$archive" ${password:+-p "$password"} > /dev/null 2>&1 || true
    done < "$work/archives"
}
unar_unpack() {
    while IFS="	" read -r archive password _; do
        rm -rf "$work/out" && mkdir "$work/out"
        unar -q -f -o "$work/out" ${password:+-p "$password"} "$fixtures/$archive" > /dev/null 2>&1 || true
    done < "$work/archives"
}
lsar_test() {
    while IFS="	" read -r archive password _; do
        lsar -t ${password:+-p "$password"} "$fixtures/$archive" > /dev/null 2>&1 || true
    done < "$work/archives"
}

seconds() {  # wall-clock seconds of "$@"
    s=$(date +%s.%N)
    "$@"
    e=$(date +%s.%N)
    echo "$e - $s" | bc
}
smaller() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

# compare LABEL OURS THEIRS THEIR_LABEL: best of five of each, taking turns.
compare() {
    ours="" theirs=""
    for _ in 1 2 3 4 5; do
        ours=$(smaller "$ours" "$(seconds "$2")")
        if command -v "$5" > /dev/null; then theirs=$(smaller "$theirs" "$(seconds "$3")"); fi
    done
    printf '%-44s %7.3f s\n' "$1" "$ours"
    if [ -n "$theirs" ]; then
        printf '%-44s %7.3f s   korvtool is %.2fx as fast\n' "$4" "$theirs" "$(echo "$theirs / $ours" | bc -l)"
    fi
}

archives=$(wc -l < "$work/archives")
entries=$(wc -l < "$work/entries")
for kind in $kinds; do
    case $kind in
        unpack) compare "korvtool rar x, $archives archives" korvtool_unpack unar_unpack "unar, $archives archives" unar ;;
        test) compare "korvtool rar t, $archives archives" korvtool_test lsar_test "lsar -t, $archives archives" lsar ;;
        entry) compare "korvtool rar extract, $entries entries" korvtool_entries unar_unpack "unar, $archives archives" unar ;;
        *) echo "unknown kind: $kind" >&2; exit 2 ;;
    esac
done
