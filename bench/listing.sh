#!/usr/bin/env bash
# The first page of the listing of a data directory of 10,000 and of 100,000
# files, median of several runs, against find | sort | head over the same
# directory: the cost of one full read with times plus an ordering.
set -eu  # no pipefail: head closes the pipe early by design
cd "$(dirname "$0")/.."
ROOT=$(pwd)
. "$ROOT/bench/lib.sh"
RUNS=${RUNS:-9}
SIZES=${SIZES:-"10000 100000"}

cmake -S "$ROOT" -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDREL_TESTS=OFF >/dev/null
cmake --build build-bench --target vandrel -j 2 >/dev/null

work=$(mktemp -d)
server=""
cleanup() {
    if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin"
no_browser "$work/bin"


for n in $SIZES; do
    app="$work/app-$n"
    mkdir -p "$app/data"
    cp build-bench/src/vandrel "$app/vandrel"
    make_listing_files "$app/data" "$n"
    port=$(free_port)
    PATH="$work/bin:$PATH" "$app/vandrel" -port "$port" >"$work/out-$n.txt" 2>&1 &
    server=$!
    wait_port "$port"
    url="http://127.0.0.1:$port/api/getPageListFile?pageIndex=1&pageSize=10&key="

    # One warm-up of each, so both read a cached directory.
    curl -sf -o /dev/null "$url"
    find "$app/data" -maxdepth 1 -printf '%T@ %f\n' | sort -rn | head >/dev/null

    v=()
    f=()
    for _ in $(seq "$RUNS"); do
        t0=$(now_us)
        curl -sf -o /dev/null "$url"
        t1=$(now_us)
        v+=($((t1 - t0)))
        t0=$(now_us)
        find "$app/data" -maxdepth 1 -printf '%T@ %f\n' | sort -rn | head >/dev/null
        t1=$(now_us)
        f+=($((t1 - t0)))
    done
    total=$(curl -sf "$url" | sed -n 's/.*"total":\([0-9]*\).*/\1/p')
    [ "$total" = "$n" ] || { echo "listing reported total $total, want $n" >&2; exit 1; }

    vm=$(printf '%s\n' "${v[@]}" | median)
    fm=$(printf '%s\n' "${f[@]}" | median)
    printf 'listing first page of %6d files (median of %d): vandrel %7.1f ms, find|sort|head %7.1f ms, ratio %.2f\n' \
        "$n" "$RUNS" "$(awk "BEGIN{print $vm/1000}")" "$(awk "BEGIN{print $fm/1000}")" "$(awk "BEGIN{print $vm/$fm}")"

    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
    rm -rf "$app"
done
