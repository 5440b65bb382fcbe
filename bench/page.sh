#!/usr/bin/env bash
# The page in Chromium, against nginx serving the same built files and the
# program's own API answers (tests/e2e/page-load.mjs, which compares every
# file and both API answers byte for byte before it times anything), median
# of PAGE_RUNS (5) loads of each.
#
#   bench/page.sh [NAME=VALUE ...]   PAGE_RUNS VANDREL_BIN VANDREL_DIST
set -uo pipefail
. "$(dirname "$0")/lib.sh"
bench_settings "$@"
bench_init page
PAGE_RUNS=${PAGE_RUNS:-5}
dist=${VANDREL_DIST:-$bench_repo/web/dist}
label="page load: document, assets, listing and addresses in Chromium, median of $PAGE_RUNS (vs nginx serving the same files and API answers)"

page() {
    cd "$bench_repo" || exit 1
    if [ ! -f "$dist/index.html" ]; then
        [ -z "${VANDREL_DIST:-}" ] || fail "VANDREL_DIST=$dist holds no index.html"
        log "building the page into $dist"
        cmake -S "$bench_repo" -B "$bench_repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDREL_TESTS=OFF -DVANDREL_WEB=ON >&2 &&
            cmake --build "$bench_repo/build-bench" --target vandrel_web -j 4 >&2 || fail "the page did not build"
    fi
    if [ ! -f tests/e2e/node_modules/.package-lock.json ] || [ tests/e2e/package-lock.json -nt tests/e2e/node_modules/.package-lock.json ]; then
        (cd tests/e2e && npm ci --no-audit --no-fund >&2) || fail "npm ci in tests/e2e failed"
    fi
    local out
    out=$(cd tests/e2e && VANDREL_BINARY="$binary" VANDREL_CHROMIUM=/usr/bin/chromium VANDREL_DIST="$dist" RUNS="$PAGE_RUNS" \
        timeout 600 node page-load.mjs 2>&1) || fail "page-load.mjs: $(tail -1 <<<"$out")"
    sed 's/^/   /' <<<"$out" >&2
    sed -n 's/^page load, median of [0-9]*: vandrel \([0-9.]*\) ms, nginx \([0-9.]*\) ms$/\1 \2/p' <<<"$out"
}

log "page load in Chromium, $PAGE_RUNS loads of each, against nginx serving $dist"
if step page page && read -r v n <"$work/page.out" && [ -n "${n:-}" ]; then
    r=$(ratio "$v" "$n")
    row "$label" "$(printf '%.0f' "$v") ms" "$(printf '%.0f' "$n") ms" "$r" "<= 1.10" "$(judge "$r" le 1.1)" page-load 1.1
else
    [ -s "$work/page.out" ] || failed_row "$label" "<= 1.10" page
fi
