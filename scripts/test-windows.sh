#!/usr/bin/env bash
# The Windows build's tests under wine:
#   1. the unit tests, cross-built with mingw-w64 into build-win and run by
#      CTest there under wine, in the build's own wine prefix (the first start
#      sets it up, about 20 s);
#   2. the HTTP suite of the real program (tests/remote), built natively in
#      NATIVE_BUILD, against build-win/src/vandrel.exe under wine, with the
#      stand-in cmd.exe that the cross build makes.
# Needs setup.sh's WINDOWS_PACKAGES and WINDOWS_TEST_PACKAGES.
#
# UNIT_TARGETS names the cross-built unit tests; by default every test that
# CTest labels unit in build-win but those in NOT_FOR_WINDOWS, whose sources
# still call POSIX directly (tests/support/temp_tree.hpp, symlink, fork); a
# new unit test is thus built for Windows too. NATIVE_BUILD: see
# scripts/cross-stage.sh.
STAGE=windows
# shellcheck source=scripts/cross-stage.sh
. "$(dirname "$0")/cross-stage.sh"

log "cross build (build-win)"
if cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_WEB=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-w64-x86_64.cmake" >/dev/null; then
    NOT_FOR_WINDOWS=${NOT_FOR_WINDOWS:-startup_launcher_test}
    UNIT_TARGETS=${UNIT_TARGETS:-$(unit_tests build-win "$NOT_FOR_WINDOWS")}
    # shellcheck disable=SC2086 # one target per word
    if cmake --build build-win -j "$JOBS" --target vandrel vandrel_record_args $UNIT_TARGETS; then
        log "unit tests of the Windows build, under wine"
        run_unit_tests build-win "$UNIT_TARGETS"
    else
        failed "building in build-win"
    fi
else
    failed "configuring build-win"
fi

if [ -e build-win/src/vandrel.exe ] && [ -e build-win/tests/windows/cmd.exe ]; then
    log "HTTP tests of vandrel.exe under wine"
    if build_remote_suite; then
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
