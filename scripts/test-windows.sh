#!/usr/bin/env bash
# Unit tests of the Windows build: cross-built with mingw-w64 into build-win
# and run by CTest under wine, in the build's own wine prefix (the first start
# sets it up, about 20 s). Needs setup.sh's WINDOWS_PACKAGES and googletest,
# wine and wine64.
#
# TARGETS names the tests to build and run. Only what builds for Windows
# today is in the default: flags_test, common_test and multipart_test join
# once src/platform builds there (they link it through common), the rest of
# the unit tests once the program does.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
TARGETS=${TARGETS:-sniff_test}

cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_WEB=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/toolchain-mingw-w64-x86_64.cmake" >/dev/null
# shellcheck disable=SC2086 # one target per word
cmake --build build-win -j "$JOBS" --target $TARGETS
cd build-win
ctest --output-on-failure --timeout 600 -R "^(${TARGETS// /|})\$"
