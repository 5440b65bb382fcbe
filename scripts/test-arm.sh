#!/usr/bin/env bash
# The static Linux programs for ARM under qemu-user (started explicitly: the
# build machine may have no binfmt handler):
#   1. arm64: the program and the unit tests, cross-built into build-arm64
#      (Release, no debug information) and run by CTest there under
#      qemu-aarch64-static;
#   2. arm64: the HTTP suite of the real program (tests/remote), built
#      natively in NATIVE_BUILD, against build-arm64/src/vandrel under the
#      emulator;
#   3. armhf: the program alone, cross-built into build-armhf, and the same
#      HTTP suite against it under qemu-arm-static.
# Needs setup.sh's ARM_PACKAGES and ARM_TEST_PACKAGES. UNIT_TARGETS names the
# cross-built unit tests (default: every test CTest labels unit there);
# NATIVE_BUILD: see scripts/cross-stage.sh.
STAGE=arm
# shellcheck source=scripts/cross-stage.sh
. "$(dirname "$0")/cross-stage.sh"

cross() {  # cross DIR TOOLCHAIN: configures a lean cross build
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDREL_WEB=OFF -DVANDREL_E2E=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/$2" >/dev/null
}

log "arm64 cross build (build-arm64)"
if cross build-arm64 toolchain-linux-arm64.cmake; then
    UNIT_TARGETS=${UNIT_TARGETS:-$(unit_tests build-arm64)}
    # shellcheck disable=SC2086 # one target per word
    if cmake --build build-arm64 -j "$JOBS" --target vandrel $UNIT_TARGETS; then
        log "unit tests of the arm64 build, under qemu-aarch64-static"
        run_unit_tests build-arm64 "$UNIT_TARGETS"
    else
        failed "building in build-arm64"
    fi
else
    failed "configuring build-arm64"
fi

log "armhf cross build (build-armhf)"
if ! { cross build-armhf toolchain-linux-armhf.cmake && cmake --build build-armhf -j "$JOBS" --target vandrel; }; then
    failed "building in build-armhf"
fi

if build_remote_suite; then
    for target in "arm64 qemu-aarch64-static aarch64-linux-gnu" "armhf qemu-arm-static arm-linux-gnueabihf"; do
        read -r arch qemu triple <<<"$target"
        [ -e "build-$arch/src/vandrel" ] || continue
        log "HTTP tests of the $arch program under $qemu"
        (cd "$NATIVE_BUILD" && VANDREL_EMULATED_PROGRAM="$ROOT/build-$arch/src/vandrel" \
            VANDREL_EMULATOR="$qemu -L /usr/$triple" \
            ctest --output-on-failure --timeout 600 -R '^emulated_http_test$') || status=1
    done
else
    failed "building remote_http_test in $NATIVE_BUILD"
fi
exit "$status"
