#!/usr/bin/env bash
# Every test: the main build with the page in three browsers, the
# AddressSanitizer and ThreadSanitizer builds, the portable POSIX build, the
# fuzz targets, the Windows build under wine, the ARM builds under qemu-user,
# the facts of the macOS build, and the formatting and naming check, each
# bounded in time. Prints one closing "N passed, N failed" line.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
passed=0
failed=0
failures=()

log() { printf '\n== %s\n' "$*"; }

# count NAME OUTPUT_FILE: adds each test that CTest reported in the output.
count() {
    local name=$1 out=$2 p f
    p=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' "$out" || true)
    f=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*(\*\*\*|Failed|Exception|Timeout)' "$out" || true)
    passed=$((passed + p))
    failed=$((failed + f))
    [ "$f" -gt 0 ] && failures+=("$name")
    return 0
}

# run_ctest NAME BUILD_DIR [ctest args...]: counts each test of the run.
run_ctest() {
    local name=$1 dir=$2
    shift 2
    local out
    out=$(mktemp)
    (cd "$dir" && ctest --output-on-failure --timeout 900 "$@") 2>&1 | tee "$out"
    count "$name" "$out"
    rm -f "$out"
}

build() {  # build NAME DIR [cmake args...]
    local name=$1 dir=$2
    shift 2
    log "building $name"
    if ! cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null || ! cmake --build "$dir" -j "$JOBS"; then
        failed=$((failed + 1))
        failures+=("build $name")
        return 1
    fi
}

if build main build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
    log "tests of the main build"
    # The wine and emulated suites run in the Windows and ARM stages, against
    # the cross-built programs.
    run_ctest main build-test -LE 'wine|emulated|e2e'
    log "browser tests of the page: Chromium, Firefox, WebKit"
    started=$SECONDS
    run_ctest browsers build-test -L e2e
    echo "the browser stage took $((SECONDS - started)) s"
fi

# One counted test: the format of every C++ file and the names in the main
# build's own sources.
log "format and names"
if JOBS=$JOBS "$ROOT/scripts/check-style.sh" build-test; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    failures+=("style")
fi

# The sanitizer builds embed the small stand-in page: they test the C++ side.
if build sanitizers build-asan -DCMAKE_BUILD_TYPE=Debug -DVANDREL_SANITIZE=address,undefined -DVANDREL_WEB=OFF -DVANDREL_E2E=OFF; then
    log "tests under AddressSanitizer and UndefinedBehaviorSanitizer"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest sanitizers build-asan -LE 'e2e|wine|emulated'
fi

if build threads build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_SANITIZE=thread -DVANDREL_WEB=OFF -DVANDREL_E2E=OFF; then
    log "HTTP and thread tests under ThreadSanitizer"
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest threads build-tsan -L 'http|threads'
fi

# The POSIX path of hosts without Linux's own calls (macOS), forced on here:
# only the HTTP and robustness tests and the host layer's own are built.
log "building portable-posix"
# shellcheck disable=SC2086 # one target per word
if cmake -S "$ROOT" -B build-portable -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_WEB=OFF \
        -DVANDREL_E2E=OFF -DVANDREL_PORTABLE_POSIX=ON >/dev/null &&
    portable_tests="platform_test platform_sender_test $(cd build-portable && ctest -N -L http | sed -n 's/^ *Test *#[0-9]*: //p' | xargs)" &&
    cmake --build build-portable -j "$JOBS" --target $portable_tests; then
    log "HTTP, robustness and host-layer tests without Linux-only calls"
    run_ctest portable build-portable -L 'http|unit' -R "^(${portable_tests// /|})\$"
else
    failed=$((failed + 1))
    failures+=("build portable-posix")
fi

if build fuzz build-fuzz -DCMAKE_BUILD_TYPE=Release -DVANDREL_FUZZ=ON -DVANDREL_TESTS=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++; then
    log "fuzz targets, briefly"
    run_ctest fuzz build-fuzz -L fuzz
fi

# Builds what it needs itself: the cross build, and only the wine suite's
# target in the main build. A failure without a test result of its own (a
# build that failed) counts as one.
log "the Windows build under wine"
out=$(mktemp)
started=$SECONDS
NATIVE_BUILD=build-test JOBS=$JOBS "$ROOT/scripts/test-windows.sh" 2>&1 | tee "$out"
windows_status=${PIPESTATUS[0]}
before=$failed
count windows "$out"
if [ "$windows_status" -ne 0 ] && [ "$failed" -eq "$before" ]; then
    failed=$((failed + 1))
    failures+=("windows")
fi
rm -f "$out"
echo "the Windows stage took $((SECONDS - started)) s"

# Like the Windows stage: the cross builds, and only the HTTP suite's target
# in the main build.
log "the ARM builds under qemu-user"
out=$(mktemp)
started=$SECONDS
NATIVE_BUILD=build-test JOBS=$JOBS "$ROOT/scripts/test-arm.sh" 2>&1 | tee "$out"
arm_status=${PIPESTATUS[0]}
before=$failed
count arm "$out"
if [ "$arm_status" -ne 0 ] && [ "$failed" -eq "$before" ]; then
    failed=$((failed + 1))
    failures+=("arm")
fi
rm -f "$out"
echo "the ARM stage took $((SECONDS - started)) s"

# The macOS program is built and its facts read: one result.
log "the macOS build"
started=$SECONDS
if JOBS=$JOBS "$ROOT/scripts/test-macos.sh"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    failures+=("macos")
fi
echo "the macOS stage took $((SECONDS - started)) s"

echo
[ ${#failures[@]} -gt 0 ] && echo "failed: ${failures[*]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
