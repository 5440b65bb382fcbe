#!/usr/bin/env bash
# The static Linux programs for ARM under qemu-user (started explicitly: the
# build machine may have no binfmt handler):
#   1. arm64: the program and the unit tests, cross-built into build-arm64
#      (preset arm64: Release, no debug information) and run by CTest there
#      under qemu-aarch64-static;
#   2. arm64: the HTTP suite tests/dist/emulated_http_test, built natively in
#      the main tree (preset main, build-test), against build-arm64/src/vandrel
#      under the emulator (test preset arm64-http);
#   3. armhf: the program alone, cross-built into build-armhf (preset armhf),
#      and the same HTTP suite against it under qemu-arm-static (armhf-http).
# Needs setup.sh's ARM_PACKAGES and ARM_TEST_PACKAGES. Only the suite's own
# target is built in the main tree. UNIT_TARGETS names the cross-built unit
# tests (default: every test CTest labels unit there). With JUNIT_DIR set
# (scripts/test-all.sh), each CTest run writes its JUnit report there.
set -uo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
status=0

log() { printf '\n== %s\n' "$*"; }
failed() {  # a step that failed without a test result of its own
    echo "arm: $* failed" >&2
    status=1
}

log "arm64 cross build (build-arm64)"
if cmake --preset arm64 >/dev/null; then
    UNIT_TARGETS=${UNIT_TARGETS:-$(cd build-arm64 && ctest -N -L unit | sed -n 's/^ *Test *#[0-9]*: //p' | tr '\n' ' ')}
    # shellcheck disable=SC2086 # one target per word
    if cmake --build --preset arm64 -j "$JOBS" --target vandrel $UNIT_TARGETS; then
        log "unit tests of the arm64 build, under qemu-aarch64-static"
        read -ra names <<<"$UNIT_TARGETS"
        pattern=$(IFS='|'; echo "${names[*]}")
        ctest --preset arm64 -R "^(${pattern})\$" ${JUNIT_DIR:+--output-junit "$JUNIT_DIR/arm64-unit.xml"} || status=1
    else
        failed "building in build-arm64"
    fi
else
    failed "configuring build-arm64"
fi

log "armhf cross build (build-armhf)"
if ! { cmake --preset armhf >/dev/null && cmake --build --preset armhf -j "$JOBS"; }; then
    failed "building in build-armhf"
fi

if { [ -f build-test/build.ninja ] || cmake --preset main >/dev/null; } &&
    cmake --build --preset main -j "$JOBS" --target emulated_http_test; then
    for arch in arm64 armhf; do
        [ -e "build-$arch/src/vandrel" ] || continue
        log "HTTP tests of the $arch program under qemu-user"
        ctest --preset "$arch-http" ${JUNIT_DIR:+--output-junit "$JUNIT_DIR/$arch-http.xml"} || status=1
    done
else
    failed "building emulated_http_test in build-test"
fi
exit "$status"
