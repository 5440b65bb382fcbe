# shellcheck shell=bash disable=SC2034 # ROOT and status are the sourcing script's
# The opening that the stages of a cross build share (scripts/test-windows.sh,
# scripts/test-arm.sh), sourced by them with STAGE set to the name their
# messages start with: from the repository's root, JOBS, the stage's status,
# and the steps both take. With JUNIT_DIR set (scripts/test-all.sh), each
# CTest run writes its JUnit report there.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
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

# run_tests PRESET REPORT [ARGS...]: the test preset, with CTest's ARGS; its
# JUnit report is REPORT.xml in JUNIT_DIR.
run_tests() {
    local preset=$1 report=$2
    shift 2
    ctest --preset "$preset" "$@" ${JUNIT_DIR:+--output-junit "$JUNIT_DIR/$report.xml"} || status=1
}

# run_unit_tests PRESET NAMES REPORT: the named tests of the test preset.
run_unit_tests() {
    local names pattern
    read -ra names <<<"$2"
    pattern=$(IFS='|'; echo "${names[*]}")
    run_tests "$1" "$3" -R "^(${pattern})\$"
}

# build_remote_suite: the HTTP suite of the real program (tests/remote), built
# natively in the main tree (preset main, build-test), configured when it does
# not exist yet; only the suite's own target is built there.
build_remote_suite() {
    { [ -f build-test/build.ninja ] || cmake --preset main >/dev/null; } &&
        cmake --build --preset main -j "$JOBS" --target remote_http_test
}
