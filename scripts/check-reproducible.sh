#!/usr/bin/env bash
# Two builds of the same sources in two folders, at two times, give the same
# bytes: the Linux x86-64 program of the main tree (preset main, with the
# page built by npm and debug information), the page itself and the Windows
# program (preset windows), and with REPRO_MACOS=1 the macOS arm64 program
# (preset macos; the test command leaves it out, for its time on a small
# machine), built in this checkout and in a copy of its sources at another path
# (build-repro/sources), are compared byte for byte. Prints both trees'
# SHA-256 sums; exits 1 when anything differs, after naming the first
# differing offsets (docs/reproducible-builds.md says how to look closer).
#
# This checkout's trees are reused as they stand (the test command has built
# them by then); the copy is made and built afresh every time, so its build
# is what this check costs. Only the vandrel target is built in either, each
# build within REPRO_BUILD_LIMIT seconds (900). With JUNIT_DIR set, each
# comparison is a test case of $JUNIT_DIR/reproducible.xml.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
LIMIT=${REPRO_BUILD_LIMIT:-900}
COPY=$ROOT/build-repro/sources
status=0
cases=()

log() { printf '\n== %s\n' "$*"; }

# result NAME [FAILURE]: one comparison, passed without a FAILURE message.
result() {
    local name=$1 failure=${2:-}
    if [ -n "$failure" ]; then
        echo "reproducible: $name: $failure" >&2
        status=1
    fi
    cases+=("$name"$'\t'"$failure")
}

write_junit() {
    [ -n "${JUNIT_DIR:-}" ] || return 0
    python3 - "$JUNIT_DIR/reproducible.xml" "${cases[@]}" <<'EOF'
import sys
import xml.etree.ElementTree as ET
suite = ET.Element("testsuite", name="reproducible")
for case in sys.argv[2:]:
    name, failure = case.split("\t", 1)
    node = ET.SubElement(suite, "testcase", name=name, status="run")
    if failure:
        ET.SubElement(node, "failure", message=failure)
ET.ElementTree(suite).write(sys.argv[1], encoding="utf-8", xml_declaration=True)
EOF
}

# The sources as they stand here, uncommitted edits and new files included,
# with the time of copying as their modification time, as a fresh clone has.
log "copying the sources to $COPY"
rm -rf "$ROOT/build-repro"
mkdir -p "$COPY"
if ! git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xmf - -C "$COPY"; then
    echo "reproducible: copying the sources failed" >&2
    exit 1
fi

# build DIR PRESET: the program of PRESET in the checkout at DIR.
build() {
    (cd "$1" && cmake --preset "$2" >/dev/null &&
        timeout "$LIMIT" cmake --build --preset "$2" -j "$JOBS" --target vandrel)
}

# sums DIR: "SHA-256  path" of every file below DIR, in name order.
sums() { (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum); }

# compare NAME FILE_A FILE_B
compare() {
    local name=$1 a=$2 b=$3
    if [ ! -f "$a" ] || [ ! -f "$b" ]; then
        result "$name" "missing $a or $b"
        return
    fi
    echo "$(sha256sum <"$a" | cut -d' ' -f1)  $a"
    echo "$(sha256sum <"$b" | cut -d' ' -f1)  $b"
    if cmp -s "$a" "$b"; then
        echo "$name: the same $(stat -c %s "$a") bytes"
        result "$name"
    else
        result "$name" "$(stat -c %s "$a") and $(stat -c %s "$b") bytes, $(cmp -l "$a" "$b" 2>/dev/null | wc -l) of them differ"
        echo "first differing offsets (1-based) and bytes (octal):" >&2
        cmp -l "$a" "$b" 2>/dev/null | head -5 >&2
    fi
}

programs=(
    "main|build-test/src/vandrel|Linux x86-64 program"
    "windows|build-win/src/vandrel.exe|Windows program"
)
if [ "${REPRO_MACOS:-0}" = 1 ]; then
    # zig, which the macOS build takes from tools/zig, is not part of the sources.
    log "installing zig in the copy"
    (cd "$COPY/tools/zig" && timeout "$LIMIT" npm ci --no-audit --no-fund >/dev/null) ||
        echo "reproducible: installing zig in the copy failed" >&2
    programs+=("macos|build-macos-arm64/src/vandrel|macOS arm64 program")
fi
for entry in "${programs[@]}"; do
    IFS='|' read -r preset file name <<<"$entry"
    for tree in "$ROOT" "$COPY"; do
        log "building the program of preset $preset in $tree"
        build "$tree" "$preset" || echo "reproducible: the build of $preset in $tree failed" >&2
    done
    compare "$name" "$ROOT/$file" "$COPY/$file"
    # The page is built with the main tree's program; it is embedded in each.
    if [ "$preset" = main ]; then
        if [ -d "$ROOT/web/dist" ] && [ -d "$COPY/web/dist" ]; then
            sums "$ROOT/web/dist"
            if diff <(sums "$ROOT/web/dist") <(sums "$COPY/web/dist") >&2; then
                echo "the page: the same $(find "$ROOT/web/dist" -type f | wc -l) files"
                result "the page"
            else
                result "the page" "web/dist differs (above, < here and > in the copy)"
            fi
        else
            result "the page" "web/dist missing here or in the copy"
        fi
    fi
done

write_junit
exit "$status"
