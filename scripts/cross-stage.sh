# shellcheck shell=bash disable=SC2034 # ROOT and status are the sourcing script's
# The opening that the stages of a cross build share (scripts/test-windows.sh,
# scripts/test-arm.sh), sourced by them with STAGE set to the name their
# messages start with: from the repository's root, JOBS, NATIVE_BUILD, the
# stage's status, and the steps both take.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
NATIVE_BUILD=${NATIVE_BUILD:-build}
status=0

log() { printf '\n== %s\n' "$*"; }
failed() {  # a step that failed without a test result of its own
    echo "$STAGE: $* failed" >&2
    status=1
}

# unit_tests BUILD [LEFT_OUT]: the tests CTest labels unit in BUILD, but those
# LEFT_OUT names, as one line of names.
unit_tests() {
    (cd "$1" && ctest -N -L unit | sed -n 's/^ *Test *#[0-9]*: //p' |
        grep -vxF -f <(tr ' ' '\n' <<<"${2:-}" | sed '/^$/d') | tr '\n' ' ')
}

# run_unit_tests BUILD NAMES: runs the named tests of BUILD under CTest.
run_unit_tests() {
    local names pattern
    read -ra names <<<"$2"
    pattern=$(IFS='|'; echo "${names[*]}")
    (cd "$1" && ctest --output-on-failure --timeout 600 -R "^(${pattern})\$") || status=1
}

# build_remote_suite: the HTTP suite of the real program (tests/remote), built
# natively in NATIVE_BUILD, which is configured with the small stand-in page
# when it does not exist yet; only the suite's own target is built there.
build_remote_suite() {
    { [ -f "$NATIVE_BUILD/build.ninja" ] || cmake -S . -B "$NATIVE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVANDREL_WEB=OFF -DVANDREL_E2E=OFF >/dev/null; } &&
        cmake --build "$NATIVE_BUILD" -j "$JOBS" --target remote_http_test
}
