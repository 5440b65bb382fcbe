#!/usr/bin/env bash
# The first page of the listing API on 10,000 and 100,000 files (SIZES)
# against find | sort -rn | head over the same directory: the cost of one
# full read with times plus an ordering. Five of each per run, interleaved,
# RUNS runs (3); every answer 200 with the right total and ten entries.
#
#   bench/listing.sh [NAME=VALUE ...]   RUNS SIZES SERVER_CPUS VANDREL_BIN
set -uo pipefail  # pipefail is lifted around head, which closes the pipe early by design
. "$(dirname "$0")/lib.sh"
bench_settings "$@"
bench_init listing
SIZES=${SIZES:-"10000 100000"}

find_newest() { set +o pipefail; find "$1" -maxdepth 1 -printf '%T@ %f\n' | sort -rn | head >/dev/null; }

# Prints "vandrel_seconds find_seconds" lines for a folder of $1 files on port $2.
measure() {
    local n=$1 port=$2 dir=$3 url t0 t1 t total entries
    url="http://127.0.0.1:$port/api/getPageListFile?key=&pageIndex=1&pageSize=10"
    for run in $(seq 1 "$RUNS"); do
        for _ in 1 2 3 4 5; do
            t=$(get "$url" "$work/answer" 200 "" 60) || exit 1
            total=$(sed -n 's/.*"total":\([0-9]*\).*/\1/p' "$work/answer")
            [ "$total" = "$n" ] || fail "listing reported total ${total:-none}, want $n"
            entries=$(grep -o '"FileName"' "$work/answer" | wc -l)
            [ "$entries" = 10 ] || fail "the first page holds $entries entries, want 10"
            t0=$(now_ns); find_newest "$dir"; t1=$(now_ns)
            echo "$t $(calc "($t1 - $t0) / 1e9")"
        done
    done
}

for n in $SIZES; do
    log "listing: $n files, $RUNS runs"
    lp="$work/list-$n"
    new_prog "$lp"
    make_listing_files "$lp/data" "$n"
    port=$(free_port)
    start_vandrel "$lp" "$port"
    find_newest "$lp/data"  # both read a cached directory
    label="listing, first page of $(printf '%d,%03d' $((n / 1000)) $((n % 1000))) files (vs find | sort -rn | head)"
    if step "list-$n" measure "$n" "$port" "$lp/data"; then
        mv_=$(awk '{print $1}' "$work/list-$n.out" | median); mf=$(awk '{print $2}' "$work/list-$n.out" | median)
        r=$(ratio "$mv_" "$mf")
        row "$label" "$(printf '%.1f' "$(calc "$mv_ * 1000")") ms" "$(printf '%.1f' "$(calc "$mf * 1000")") ms" "$r" "<= 1.50" "$(judge "$r" le 1.5)" \
            "list-$((n / 1000))k" 1.5
    else
        failed_row "$label" "<= 1.50" "list-$n"
    fi
    stop "$vpid"
    rm -rf "$lp"
done
