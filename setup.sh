#!/usr/bin/env bash
# Sets up a Debian 12 machine for Vandrel and then runs it or tests it.
#   ./setup.sh run    install what is missing, build, start the server
#   ./setup.sh test   install what is missing, build, run every test
#   ./setup.sh bench  install what is missing, run bench/run-all.sh (arguments
#                     such as RUNS=1 and the environment go through to it)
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
TEST_PACKAGES=(libgtest-dev clang libclang-rt-14-dev chromium fonts-wqy-microhei iproute2 curl)
# The benchmarks' references and clients, the chart, and the page-load test's
# browser and fonts.
BENCH_PACKAGES=(nginx wrk gnuplot-nox python3 procps curl chromium fonts-wqy-microhei)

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
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    exec "$ROOT/scripts/test-all.sh"
    ;;
bench)
    install_missing "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
    exec "$ROOT/bench/run-all.sh" "${@:2}"
    ;;
*)
    echo "usage: $0 run [-port N] | test | bench [NAME=VALUE ...]" >&2
    exit 2
    ;;
esac
