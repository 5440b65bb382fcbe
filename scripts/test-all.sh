#!/usr/bin/env bash
# Every test: the main build with the page in three browsers, the style
# check, the AddressSanitizer and ThreadSanitizer builds, the portable POSIX
# build, the fuzz targets, the Windows build under wine, the ARM builds under
# qemu-user, the facts of the macOS build, and two builds of the Linux,
# Windows and macOS programs and the page compared byte for byte, each
# bounded in time.
#
# Every tree is a preset of CMakePresets.json (cmake --preset NAME, cmake
# --build --preset NAME, ctest --preset NAME). Each CTest run writes a JUnit
# report, and a stage's results are counted from its reports
# (scripts/count-junit.py); a step that fails without a test result of its own
# (a build, or a run that broke off) counts as one failure. Prints each
# stage's results and time, and ends with one line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
export JOBS
passed=0
failed=0
failures=()
summary=()
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT

log() { printf '\n== %s\n' "$*"; }

# stage_begin NAME: the stage's CTest runs, and those of the stage scripts it
# calls, leave their JUnit reports in JUNIT_DIR.
stage_begin() {
    stage=$1
    stage_started=$SECONDS
    stage_status=0
    stage_extra_passed=0
    stage_broken=()
    export JUNIT_DIR="$reports/$stage"
    mkdir -p "$JUNIT_DIR"
}

# broken WHAT: a step of the stage failed without a test result of its own.
broken() { stage_broken+=("$stage: $*"); }

# one_result WHAT CMD...: a check that is one result of its own.
one_result() {
    local what=$1
    shift
    if "$@"; then
        stage_extra_passed=$((stage_extra_passed + 1))
    else
        broken "$what"
    fi
}

# run_ctest PRESET NAME [ctest args...]: one CTest run, reported as NAME.xml.
run_ctest() {
    local preset=$1 name=$2
    shift 2
    ctest --preset "$preset" --output-junit "$JUNIT_DIR/$name.xml" "$@" || stage_status=1
}

# stage_end: counts the stage. A run that failed without a failed test (CTest
# or a stage script that stopped early) is one failure.
stage_end() {
    local p=0 f=0 s=0 names=() files=("$JUNIT_DIR"/*.xml)
    if [ -e "${files[0]}" ]; then
        { read -r p f s && mapfile -t names; } < <(python3 "$ROOT/scripts/count-junit.py" "${files[@]}")
    fi
    if [ "$stage_status" -ne 0 ] && [ "$f" -eq 0 ] && [ ${#stage_broken[@]} -eq 0 ]; then
        broken "a run that stopped without a failed test"
    fi
    p=$((p + stage_extra_passed))
    f=$((f + ${#stage_broken[@]}))
    passed=$((passed + p))
    failed=$((failed + f))
    local name
    for name in "${names[@]}"; do failures+=("$stage: $name"); done
    failures+=("${stage_broken[@]}")
    local took=$((SECONDS - stage_started))
    printf '\n== %s: %d passed, %d failed, %d skipped, %d s\n' "$stage" "$p" "$f" "$s" "$took"
    summary+=("$(printf '%-12s %6d %6d %7d %6d s' "$stage" "$p" "$f" "$s" "$took")")
}

# configure_and_build PRESET [build args...]: one failure of the stage when
# either step fails.
configure_and_build() {
    local preset=$1
    shift
    log "building $preset"
    if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset" -j "$JOBS" "$@"; then
        broken "build $preset"
        return 1
    fi
}

# The main build: everything but the remote-program suites (those run in the
# Windows and ARM stages, against the cross-built programs) and the browsers.
stage_begin main
main_built=0
if configure_and_build main; then
    main_built=1
    log "tests of the main build"
    run_ctest main main
fi
stage_end

if [ "$main_built" -eq 1 ]; then
    stage_begin browsers
    log "browser tests of the page: Chromium, Firefox, WebKit"
    run_ctest browsers browsers
    stage_end
fi

# One counted test: the format of every C++ file and the names in the main
# build's own sources.
stage_begin style
log "format and names"
one_result "format and names" "$ROOT/scripts/check-style.sh" build-test
stage_end

# The sanitizer builds embed the small stand-in page: they test the C++ side.
stage_begin sanitizers
if configure_and_build sanitizers; then
    log "tests under AddressSanitizer and UndefinedBehaviorSanitizer"
    run_ctest sanitizers sanitizers
fi
stage_end

stage_begin threads
if configure_and_build threads; then
    log "HTTP and thread tests under ThreadSanitizer"
    run_ctest threads threads
fi
stage_end

# The POSIX path of hosts without Linux's own calls (macOS), forced on here:
# only the HTTP and robustness tests and the host layer's own are built.
stage_begin portable
log "building portable"
# shellcheck disable=SC2086 # one target per word
if cmake --preset portable >/dev/null &&
    portable_tests="platform_test platform_sender_test $(ctest --test-dir build-portable -N -L http | sed -n 's/^ *Test *#[0-9]*: //p' | xargs)" &&
    cmake --build --preset portable -j "$JOBS" --target $portable_tests; then
    log "HTTP, robustness and host-layer tests without Linux-only calls"
    run_ctest portable portable -R "^(${portable_tests// /|})\$"
else
    broken "build portable"
fi
stage_end

stage_begin fuzz
if configure_and_build fuzz; then
    log "fuzz targets, briefly"
    run_ctest fuzz fuzz
fi
stage_end

# The cross stages build what they need themselves: the cross build, and
# only the remote-program suite's target in the main build. Their CTest runs
# report to JUNIT_DIR.
stage_begin windows
log "the Windows build under wine"
"$ROOT/scripts/test-windows.sh" || stage_status=1
stage_end

stage_begin arm
log "the ARM builds under qemu-user"
"$ROOT/scripts/test-arm.sh" || stage_status=1
stage_end

# The macOS program is built and its facts read: one result.
stage_begin macos
log "the macOS build"
one_result "build and facts" "$ROOT/scripts/test-macos.sh"
stage_end

# The Linux, Windows and macOS programs and the page built twice, in two
# folders, and compared: one result each, in the script's JUnit report.
stage_begin reproducible
log "the same programs from two builds in two folders"
"$ROOT/scripts/check-reproducible.sh" || stage_status=1
stage_end

echo
printf '%-12s %6s %6s %7s %8s\n' stage passed failed skipped time
printf '%s\n' "${summary[@]}"
echo
[ ${#failures[@]} -gt 0 ] && printf 'failed: %s\n' "${failures[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
