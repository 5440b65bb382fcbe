#!/usr/bin/env bash
# Two builds of the same sources in two folders give the same bytes: the
# Linux x86-64 program of the main tree (preset main, with the page built by
# npm) and the Windows program (preset windows), built in this checkout and
# in a copy of its sources at another path (build-repro/sources), are
# compared byte for byte. Exits 1 when they differ, after naming the first
# differing offsets; docs/reproducible-builds.md says how to look closer.
#
# This checkout's trees are reused as they stand (the test command has built
# both by then); the copy is made and built afresh every time, so its build
# is what this check costs. Only the vandrel target is built in either.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
COPY=$ROOT/build-repro/sources
status=0

log() { printf '\n== %s\n' "$*"; }

# The sources as they stand here, uncommitted edits and new files included.
log "copying the sources to $COPY"
rm -rf "$ROOT/build-repro"
mkdir -p "$COPY"
git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$COPY" || {
    echo "reproducible: copying the sources failed" >&2
    exit 1
}

# build DIR PRESET: the program of PRESET in the checkout at DIR.
build() {
    (cd "$1" && cmake --preset "$2" >/dev/null && cmake --build --preset "$2" -j "$JOBS" --target vandrel)
}

# compare NAME FILE_A FILE_B
compare() {
    local name=$1 a=$2 b=$3
    if [ ! -f "$a" ] || [ ! -f "$b" ]; then
        echo "reproducible: $name: missing $a or $b" >&2
        status=1
    elif cmp -s "$a" "$b"; then
        echo "$name: the same $(stat -c %s "$a") bytes, sha256 $(sha256sum <"$a" | cut -d' ' -f1)"
    else
        echo "reproducible: $name differs ($(stat -c %s "$a") and $(stat -c %s "$b") bytes);" \
            "$(cmp -l "$a" "$b" 2>/dev/null | wc -l) bytes differ, first at:" >&2
        cmp -l "$a" "$b" 2>/dev/null | head -5 >&2
        status=1
    fi
}

for preset in main windows; do
    for tree in "$ROOT" "$COPY"; do
        log "building the program of preset $preset in $tree"
        build "$tree" "$preset" || {
            echo "reproducible: the build of $preset in $tree failed" >&2
            status=1
        }
    done
done

log "comparing"
compare "Linux x86-64 program" build-test/src/vandrel "$COPY/build-test/src/vandrel"
compare "Windows program" build-win/src/vandrel.exe "$COPY/build-win/src/vandrel.exe"
exit "$status"
