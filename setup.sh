#!/usr/bin/env bash
# Sets up a Debian 12 machine for Vandrel and then runs it or tests it.
#   ./setup.sh run    install what is missing, build, start the server
#   ./setup.sh test   install what is missing, build, run every test
#   ./setup.sh bench  install what is missing, run bench/run-all.sh (arguments
#                     such as RUNS=1 and the environment go through to it)
#   ./setup.sh dist   install what is missing, build the one-file programs
#                     dist/vandrel-{linux-x86_64,linux-arm64,linux-armhf,
#                     windows-x86_64.exe,macos-arm64,macos-x86_64} with their
#                     SHA-256 sums in dist/SHA256SUMS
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
# fuse3 and python3-fusepy run the slow disk of the stall tests (tests/support/slow_fs.py).
TEST_PACKAGES=(libgtest-dev clang libclang-rt-14-dev clang-format-14 clang-tidy-14 chromium firefox-esr webkit2gtk-driver xvfb fonts-wqy-microhei
    iproute2 curl fuse3 python3-fusepy)
# The benchmarks' references and clients, the chart, the page-load test's
# browser and fonts, and the slow disk of the probe rows.
BENCH_PACKAGES=(nginx wrk gnuplot-nox python3 procps curl chromium fonts-wqy-microhei fuse3 python3-fusepy)
# The Windows cross build (cmake/toolchain-mingw-w64-x86_64.cmake), and what
# its tests under wine (scripts/test-windows.sh) need besides: GoogleTest's
# sources to build for Windows, and wine with its 64-bit loader.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev)
WINDOWS_TEST_PACKAGES=(googletest wine wine64)
# The static Linux programs for ARM (cmake/toolchain-linux-*.cmake): Debian's
# cross compilers and the target's zlib from its multiarch packages; the tests
# run them under qemu-user (scripts/test-arm.sh).
ARM_ARCHITECTURES=(arm64 armhf)
ARM_PACKAGES=(g++-aarch64-linux-gnu g++-arm-linux-gnueabihf zlib1g-dev:arm64 zlib1g-dev:armhf)
ARM_TEST_PACKAGES=(qemu-user-static googletest)
# The macOS programs (cmake/toolchain-macos-*.cmake) need zig from tools/zig
# (npm ci, pinned by its lock file) and zlib's headers; their facts are read
# by tests/dist/check_program.py.
MACOS_PACKAGES=(zlib1g-dev python3)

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

# The ARM packages are the target's own (zlib1g-dev:arm64): dpkg must know
# their architectures before apt's lists are read.
add_architectures() {
    local known
    known=$(dpkg --print-foreign-architectures)
    for a in "${ARM_ARCHITECTURES[@]}"; do
        if ! grep -qx "$a" <<<"$known"; then
            local sudo=""
            [ "$(id -u)" -ne 0 ] && sudo=sudo
            $sudo dpkg --add-architecture "$a"
        fi
    done
}

# zig, exactly as tools/zig/package-lock.json pins it (version and integrity).
install_zig() {
    if ! tools/zig/zig-run version >/dev/null 2>&1; then
        log "installing zig (tools/zig, npm ci)"
        (cd tools/zig && npm ci --no-audit --no-fund)
    fi
}

configure() {  # configure DIR [cmake args...]
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
}

# dist: each program built in a Release configuration of its own, with the
# page inside, copied to dist/ under a name that says which computer it is
# for, and checked for what it needs from the host. Every program is
# attempted; a failed one is reported at the end, after the others are in
# place.
dist() {
    add_architectures
    install_missing "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${ARM_PACKAGES[@]}" "${MACOS_PACKAGES[@]}"
    install_zig
    mkdir -p dist
    rm -f dist/vandrel dist/vandrel.exe dist/vandrel-* dist/SHA256SUMS
    local release=(-DCMAKE_BUILD_TYPE=Release -DVANDREL_WEB=ON -DVANDREL_TESTS=OFF -DVANDREL_STATIC=ON)
    local made=() broken=()

    # one NAME BUILD_DIR [cmake args...]: builds dist/NAME and checks it.
    one() {
        local name=$1 dir=$2 out
        shift 2
        log "building dist/$name"
        out=$dir/src/vandrel
        [[ $name == *.exe ]] && out=$dir/src/vandrel.exe
        if configure "$dir" "${release[@]}" "$@" && cmake --build "$dir" -j "$JOBS" --target vandrel; then
            cp "$out" "dist/$name"
            local check=(python3 tests/dist/check_program.py)
            [[ $name == *.exe ]] && check=(tests/dist/check_deps.sh)
            if "${check[@]}" "dist/$name"; then
                made+=("$name")
                return
            fi
            rm -f "dist/$name"
            broken+=("$name (it needs more than its host brings, above)")
        else
            broken+=("$name (the build failed, above)")
        fi
    }
    one vandrel-linux-x86_64 build-dist-linux
    one vandrel-linux-arm64 build-dist-linux-arm64 -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-linux-arm64.cmake"
    one vandrel-linux-armhf build-dist-linux-armhf -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-linux-armhf.cmake"
    one vandrel-windows-x86_64.exe build-dist-windows -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-w64-x86_64.cmake"
    one vandrel-macos-arm64 build-dist-macos-arm64 -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-macos-arm64.cmake"
    one vandrel-macos-x86_64 build-dist-macos-x86_64 -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-macos-x86_64.cmake"

    if [ ${#made[@]} -gt 0 ]; then
        (cd dist && sha256sum "${made[@]}" >SHA256SUMS)
        log "dist/SHA256SUMS"
        cat dist/SHA256SUMS
        ls -l "${made[@]/#/dist/}"
    fi
    if [ ${#broken[@]} -gt 0 ]; then
        echo >&2
        printf 'NOT built: %s\n' "${broken[@]}" >&2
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
    add_architectures
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${WINDOWS_TEST_PACKAGES[@]}" \
        "${ARM_PACKAGES[@]}" "${ARM_TEST_PACKAGES[@]}" "${MACOS_PACKAGES[@]}"
    install_zig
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
