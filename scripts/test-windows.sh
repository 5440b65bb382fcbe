#!/usr/bin/env bash
# The Windows build's tests under wine:
#   1. the unit tests, cross-built with mingw-w64 into build-win (preset
#      windows) and run by CTest there under wine, in the build's own wine
#      prefix (the first start sets it up, about 20 s);
#   2. the HTTP suite of the real program (tests/remote), built natively in
#      the main tree (preset main, build-test) and run against
#      build-win/src/vandrel.exe under wine (test preset windows-http), with
#      the stand-in cmd.exe that the cross build makes.
# Needs setup.sh's WINDOWS_PACKAGES and WINDOWS_TEST_PACKAGES.
#
# UNIT_TARGETS names the cross-built unit tests; by default every test that
# CTest labels unit in build-win but those in NOT_FOR_WINDOWS, whose sources
# still call POSIX directly (tests/support/temp_tree.hpp, symlink, fork); a
# new unit test is thus built for Windows too. JUNIT_DIR: see
# scripts/cross-stage.sh.
STAGE=windows
# shellcheck source=scripts/cross-stage.sh
. "$(dirname "$0")/cross-stage.sh"

log "cross build (build-win)"
if cmake --preset windows >/dev/null; then
    NOT_FOR_WINDOWS=${NOT_FOR_WINDOWS:-startup_launcher_test}
    UNIT_TARGETS=${UNIT_TARGETS:-$(unit_tests build-win "$NOT_FOR_WINDOWS")}
    # shellcheck disable=SC2086 # one target per word
    if cmake --build --preset windows -j "$JOBS" --target vandrel vandrel_record_args $UNIT_TARGETS; then
        log "unit tests of the Windows build, under wine"
        run_unit_tests windows "$UNIT_TARGETS" windows-unit
    else
        failed "building in build-win"
    fi
else
    failed "configuring build-win"
fi

if [ -e build-win/src/vandrel.exe ] && [ -e build-win/tests/windows/cmd.exe ]; then
    log "HTTP tests of vandrel.exe under wine"
    if build_remote_suite; then
        run_tests windows-http windows-http
    else
        failed "building remote_http_test in build-test"
    fi
fi

# Nothing of the runs may stay behind: the prefix's wine server ends by itself
# a few seconds after its last program.
if [ -d build-win/wineprefix ] && ! WINEPREFIX="$ROOT/build-win/wineprefix" timeout 60 wineserver -w; then
    failed "waiting for the wine server to end"
fi
exit "$status"
