#!/usr/bin/env bash
# The static Linux programs for ARM under qemu-user (started explicitly: the
# build machine may have no binfmt handler):
#   1. arm64: the program and the unit tests, cross-built into build-arm64
#      (preset arm64: Release, no debug information) and run by CTest there
#      under qemu-aarch64-static;
#   2. arm64: the HTTP suite of the real program (tests/remote), built
#      natively in the main tree (preset main, build-test), against
#      build-arm64/src/vandrel under the emulator (test preset arm64-http);
#   3. armhf: the program alone, cross-built into build-armhf (preset armhf),
#      and the same HTTP suite against it under qemu-arm-static (armhf-http).
# Needs setup.sh's ARM_PACKAGES and ARM_TEST_PACKAGES. UNIT_TARGETS names the
# cross-built unit tests (default: every test CTest labels unit there).
# JUNIT_DIR: see scripts/cross-stage.sh.
STAGE=arm
# shellcheck source=scripts/cross-stage.sh
. "$(dirname "$0")/cross-stage.sh"

log "arm64 cross build (build-arm64)"
if cmake --preset arm64 >/dev/null; then
    UNIT_TARGETS=${UNIT_TARGETS:-$(unit_tests build-arm64)}
    # shellcheck disable=SC2086 # one target per word
    if cmake --build --preset arm64 -j "$JOBS" --target vandrel $UNIT_TARGETS; then
        log "unit tests of the arm64 build, under qemu-aarch64-static"
        run_unit_tests arm64 "$UNIT_TARGETS" arm64-unit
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

if build_remote_suite; then
    for arch in arm64 armhf; do
        [ -e "build-$arch/src/vandrel" ] || continue
        log "HTTP tests of the $arch program under qemu-user"
        run_tests "$arch-http" "$arch-http"
    done
else
    failed "building remote_http_test in build-test"
fi
exit "$status"
