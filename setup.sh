#!/usr/bin/env bash
# Sets up a Debian 12 machine for Vandrel and then runs it or tests it.
#   ./setup.sh run    install what is missing, build, start the server
#   ./setup.sh test   install what is missing, build, run every test
#   ./setup.sh bench  install what is missing, run bench/run-all.sh (arguments
#                     such as RUNS=1 and the environment go through to it)
#   ./setup.sh dist   install what is missing, build the one-file programs
#                     dist/vandrel (Linux x86-64) and dist/vandrel.exe (Windows
#                     x86-64) with their SHA-256 sums in dist/SHA256SUMS
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}

log() { printf '\n== %s\n' "$*"; }

# Debian packages the build and the tests need; only missing ones are installed.
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libboost1.81-dev zlib1g-dev)
# Node.js and npm build the page; a machine that has both already (from any
# source) keeps them, since Debian's npm would conflict with another nodejs.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    BUILD_PACKAGES+=(nodejs npm)
fi
# The page's checks run in three engines: Chromium, Firefox ESR, and WebKitGTK's
# MiniBrowser through its WebDriver under Xvfb; the CJK font shows the page's texts.
TEST_PACKAGES=(libgtest-dev clang libclang-rt-14-dev clang-format-14 clang-tidy-14 chromium firefox-esr webkit2gtk-driver xvfb fonts-wqy-microhei
    iproute2 curl)
# The benchmarks' references and clients, the chart, and the page-load test's
# browser and fonts.
BENCH_PACKAGES=(nginx wrk gnuplot-nox python3 procps curl chromium fonts-wqy-microhei)
# The Windows cross build (cmake/toolchain-mingw-w64-x86_64.cmake), and what
# its tests under wine (scripts/test-windows.sh) need besides: GoogleTest's
# sources to build for Windows, and wine with its 64-bit loader.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev)
WINDOWS_TEST_PACKAGES=(googletest wine wine64)

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        log "installing ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo=sudo
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

configure() {  # configure DIR [cmake args...]
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
}

# dist: each program built in a Release configuration of its own, with the
# page inside, copied to dist/ and checked for what it needs from the host.
# A failed Windows build is reported after the Linux file is in place.
dist() {
    install_missing "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
    mkdir -p dist
    rm -f dist/vandrel dist/vandrel.exe dist/SHA256SUMS

    log "building dist/vandrel (Linux x86-64)"
    configure build-dist-linux -DCMAKE_BUILD_TYPE=Release -DVANDREL_WEB=ON -DVANDREL_TESTS=OFF -DVANDREL_STATIC=ON
    cmake --build build-dist-linux -j "$JOBS" --target vandrel
    cp build-dist-linux/src/vandrel dist/vandrel
    tests/dist/check_deps.sh dist/vandrel

    log "building dist/vandrel.exe (Windows x86-64)"
    local windows=built
    if configure build-dist-windows -DCMAKE_BUILD_TYPE=Release -DVANDREL_WEB=ON -DVANDREL_TESTS=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-w64-x86_64.cmake" &&
        cmake --build build-dist-windows -j "$JOBS" --target vandrel; then
        cp build-dist-windows/src/vandrel.exe dist/vandrel.exe
        tests/dist/check_deps.sh dist/vandrel.exe || { rm dist/vandrel.exe; windows="it needs DLLs beyond Windows' own"; }
    else
        windows="the Windows build failed (errors above)"
    fi

    local files=(vandrel)
    [ -e dist/vandrel.exe ] && files+=(vandrel.exe)
    (cd dist && sha256sum "${files[@]}" >SHA256SUMS)
    log "dist/SHA256SUMS"
    cat dist/SHA256SUMS
    if [ "$windows" != built ]; then
        echo >&2
        echo "dist/vandrel.exe NOT built: $windows. dist/vandrel and dist/SHA256SUMS are ready." >&2
        exit 1
    fi
}

case "${1:-}" in
run)
    install_missing "${BUILD_PACKAGES[@]}"
    log "building"
    configure build-release -DCMAKE_BUILD_TYPE=Release -DVANDREL_TESTS=OFF
    cmake --build build-release -j "$JOBS" --target vandrel
    log "starting build-release/src/vandrel ${*:2}"
    exec build-release/src/vandrel "${@:2}"
    ;;
test)
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${WINDOWS_TEST_PACKAGES[@]}"
    exec "$ROOT/scripts/test-all.sh"
    ;;
bench)
    install_missing "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
    exec "$ROOT/bench/run-all.sh" "${@:2}"
    ;;
dist)
    dist
    ;;
*)
    echo "usage: $0 run [-port N] | test | bench [NAME=VALUE ...] | dist" >&2
    exit 2
    ;;
esac
