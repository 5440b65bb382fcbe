#!/usr/bin/env bash
# Unit tests of the Windows build: cross-built with mingw-w64 into build-win
# and run by CTest under wine, in the build's own wine prefix (the first start
# sets it up, about 20 s). Needs setup.sh's WINDOWS_PACKAGES and googletest,
# wine and wine64.
#
# TARGETS names the tests to build and run: by default every unit test,
# all of which compile for Windows; all but sniff_test link the host layer,
# so they need src/platform/windows complete. Left out: startup_launcher_test
# (POSIX only: shell stand-ins that read /proc; the Windows launcher is
# tested through the real program) and the tests labelled http, which start
# the program with posix_spawn.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
UNIT_TESTS="sniff_test flags_test common_test multipart_test platform_test http_unit_test files_unit_test"
UNIT_TESTS+=" asset_test routes_test startup_util_test api_unit_test api_handler_test"
TARGETS=${TARGETS:-$UNIT_TESTS}

cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_WEB=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/toolchain-mingw-w64-x86_64.cmake" >/dev/null
# shellcheck disable=SC2086 # one target per word
cmake --build build-win -j "$JOBS" --target $TARGETS
cd build-win
ctest --output-on-failure --timeout 600 -R "^(${TARGETS// /|})\$"
