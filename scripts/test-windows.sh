#!/usr/bin/env bash
# The Windows build's tests under wine:
#   1. the unit tests, cross-built with mingw-w64 into build-win and run by
#      CTest there under wine, in the build's own wine prefix (the first start
#      sets it up, about 20 s);
#   2. the HTTP suite of the real program (tests/remote), against
#      build-win/src/vandrel.exe under wine, built natively in NATIVE_BUILD, with
#      the stand-in cmd.exe that the cross build makes.
# Needs setup.sh's WINDOWS_PACKAGES and WINDOWS_TEST_PACKAGES.
#
# UNIT_TARGETS names the cross-built unit tests; by default every test that
# CTest labels unit in build-win but those in NOT_FOR_WINDOWS, whose sources
# still call POSIX directly (tests/support/temp_tree.hpp, symlink, fork); a
# new unit test is thus built for Windows too. NATIVE_BUILD (default build)
# is configured with the small stand-in page when it does not exist yet; only
# the suite's own target is built there.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
NATIVE_BUILD=${NATIVE_BUILD:-build}
status=0

log() { printf '\n== %s\n' "$*"; }
failed() {  # a step that failed without a test result of its own
    echo "windows: $* failed" >&2
    status=1
}

log "cross build (build-win)"
if cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_WEB=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-w64-x86_64.cmake" >/dev/null; then
    NOT_FOR_WINDOWS=${NOT_FOR_WINDOWS:-startup_launcher_test}
    UNIT_TARGETS=${UNIT_TARGETS:-$(cd build-win && ctest -N -L unit | sed -n 's/^ *Test *#[0-9]*: //p' |
        grep -vxF -f <(tr ' ' '\n' <<<"$NOT_FOR_WINDOWS" | sed '/^$/d') | tr '\n' ' ')}
    # shellcheck disable=SC2086 # one target per word
    if cmake --build build-win -j "$JOBS" --target vandrel vandrel_record_args $UNIT_TARGETS; then
        log "unit tests of the Windows build, under wine"
        read -ra names <<<"$UNIT_TARGETS"
        pattern=$(IFS='|'; echo "${names[*]}")
        (cd build-win && ctest --output-on-failure --timeout 600 -R "^(${pattern})\$") || status=1
    else
        failed "building in build-win"
    fi
else
    failed "configuring build-win"
fi

if [ -e build-win/src/vandrel.exe ] && [ -e build-win/tests/windows/cmd.exe ]; then
    log "HTTP tests of vandrel.exe under wine"
    if { [ -f "$NATIVE_BUILD/build.ninja" ] || cmake -S . -B "$NATIVE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVANDREL_WEB=OFF -DVANDREL_E2E=OFF >/dev/null; } &&
        cmake --build "$NATIVE_BUILD" -j "$JOBS" --target remote_http_test; then
        (cd "$NATIVE_BUILD" && VANDREL_WINDOWS_EXE="$ROOT/build-win/src/vandrel.exe" \
            VANDREL_WINDOWS_CMD="$ROOT/build-win/tests/windows/cmd.exe" VANDREL_WINEPREFIX="$ROOT/build-win/wineprefix" \
            ctest --output-on-failure --timeout 900 -R '^wine_http_test$') || status=1
    else
        failed "building remote_http_test in $NATIVE_BUILD"
    fi
fi

# Nothing of the runs may stay behind: the prefix's wine server ends by itself
# a few seconds after its last program.
if [ -d build-win/wineprefix ] && ! WINEPREFIX="$ROOT/build-win/wineprefix" timeout 60 wineserver -w; then
    failed "waiting for the wine server to end"
fi
exit "$status"
