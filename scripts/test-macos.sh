#!/usr/bin/env bash
# The macOS program for Apple silicon, cross-built with zig into
# build-macos-arm64 (preset macos: Release, the small stand-in page), and its
# facts read by tests/dist/check_program.py: a Mach-O for arm64 that loads
# only libraries every macOS has, carries a code signature and has the page
# inside. Nothing here runs it: no Mac is at hand. Building it also shows at
# once a call only Linux has outside the host layer.
# Needs setup.sh's MACOS_PACKAGES and zig (npm ci in tools/zig).
set -uo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}

printf '\n== %s\n' "macOS arm64 cross build (build-macos-arm64)"
cmake --preset macos >/dev/null && cmake --build --preset macos -j "$JOBS" || { echo "macos: the build failed" >&2; exit 1; }

printf '\n== %s\n' "facts of build-macos-arm64/src/vandrel"
python3 tests/dist/check_program.py build-macos-arm64/src/vandrel macos-arm64
