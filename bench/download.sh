#!/usr/bin/env bash
# Downloads, Vandrel next to nginx (sendfile on) over the same data directory
# on loopback: one 1 GiB download, eight parallel ones, wrk on a 4 KiB file
# and on the listing of a 1,000-entry /data/, server CPU seconds per GiB sent
# and peak RSS. Medians of RUNS runs (3). Every download must be answered 200
# with every byte; wrk runs count only without errors or non-2xx answers.
#
#   bench/download.sh [NAME=VALUE ...]   RUNS WRK_SECONDS WRK_CONNECTIONS SERVER_CPUS VANDREL_BIN
set -uo pipefail
. "$(dirname "$0")/lib.sh"
bench_settings "$@"
bench_init download
WRK_SECONDS=${WRK_SECONDS:-5}
WRK_CONNECTIONS=${WRK_CONNECTIONS:-32}
PARALLEL=8
where=""; [ -n "${SERVER_CPUS:-}" ] && where=", servers on CPUs $SERVER_CPUS"

prog="$work/prog"
data="$prog/data"
new_prog "$prog"
log "download: a 1 GiB file, a 4 KiB file and 998 more entries in /data/"
dd if=/dev/urandom of="$data/big.bin" bs=1M count=1024 status=none
head -c 4096 /dev/urandom >"$data/small.bin"
for i in $(seq -w 0 997); do echo "entry $i" >"$data/entry-$i.txt"; done
cat "$data/big.bin" >/dev/null  # both servers read from the page cache
big_bytes=$(stat -c %s "$data/big.bin")
gib=$((1 << 30))

vport=$(free_port)
start_vandrel "$prog" "$vport"
nport=$(free_port)
start_nginx "$work/nginx" "$nport" "        location /data/ { alias $data/; autoindex on; }"
declare -A port=([vandrel]=$vport [nginx]=$nport) pid=([vandrel]=$vpid [nginx]=$npid)

# Both list all 1,000 entries before the listing is timed.
for name in vandrel nginx; do
    get "http://127.0.0.1:${port[$name]}/data/" "$work/listing-$name" 200 >/dev/null
    n=$(grep -o 'href="[^"]*"' "$work/listing-$name" | grep -vc 'href="\.\./"')
    [ "$n" -ge 1000 ] || fail "$name lists $n entries under /data/, want 1000"
done

# Seconds of one 1 GiB download; adds the server's CPU ticks to $work/ticks-NAME.
single() {
    local name=$1 before t
    before=$(cpu_ticks "${pid[$name]}")
    t=$(download "http://127.0.0.1:${port[$name]}/data/big.bin" "$big_bytes" 120) || exit 1
    echo "$(($(cpu_ticks "${pid[$name]}") - before)) 1" >>"$work/ticks-$name"
    calc "$big_bytes / $gib / $t"
}
# GiB/s of PARALLEL downloads at once, each checked.
parallel() {
    local name=$1 before t0 t1 i ok=1 cp=()
    before=$(cpu_ticks "${pid[$name]}")
    t0=$(now_ns)
    for i in $(seq 1 "$PARALLEL"); do
        download "http://127.0.0.1:${port[$name]}/data/big.bin" "$big_bytes" 300 >/dev/null &
        cp+=($!)
    done
    for i in "${cp[@]}"; do wait "$i" || ok=0; done
    t1=$(now_ns)
    [ $ok = 1 ] || fail "a parallel download from $name failed"
    echo "$(($(cpu_ticks "${pid[$name]}") - before)) $PARALLEL" >>"$work/ticks-$name"
    calc "$PARALLEL * $big_bytes / $gib / (($t1 - $t0) / 1e9)"
}
# requests/s of wrk on PATH; the answer checked once, and no errors or non-2xx during the run.
wrk_rps() {
    local name=$1 path=$2 bytes=$3 o
    get "http://127.0.0.1:${port[$name]}$path" /dev/null 200 "$bytes" >/dev/null
    o=$(timeout $((WRK_SECONDS + 30)) wrk -t2 -c"$WRK_CONNECTIONS" -d"${WRK_SECONDS}s" --timeout 10s "http://127.0.0.1:${port[$name]}$path") ||
        fail "wrk on $name $path did not finish: $o"
    if grep -qE 'Non-2xx|Socket errors' <<<"$o"; then fail "wrk on $name $path: $(grep -E 'Non-2xx|Socket errors' <<<"$o")"; fi
    awk '/^Requests\/sec:/ {print $2}' <<<"$o"
}

# measure LABEL CHART TARGET_OP TARGET UNIT FORMAT FUNCTION ARGS...: RUNS runs of
# FUNCTION for each server, interleaved; one row of the medians.
measure() {
    local label=$1 chart=$2 op=$3 limit=$4 unit=$5 fmt=$6 key=$2 run name v r
    shift 6
    for name in vandrel nginx; do : >"$work/$key-$name"; done
    for run in $(seq 1 "$RUNS"); do
        for name in vandrel nginx; do
            if step "$key-$name-$run" "$@" "$name"; then
                echo "$(cat "$work/$key-$name-$run.out")" >>"$work/$key-$name"  # calc ends no line
            else
                failed_row "$label (vs nginx$where)" ">= $limit" "$key-$name-$run"
                return
            fi
        done
    done
    declare -A m
    for name in vandrel nginx; do m[$name]=$(median <"$work/$key-$name"); done
    r=$(ratio "${m[vandrel]}" "${m[nginx]}")
    # The spread: the ratio of each run, lowest and highest.
    spread=$(paste -d' ' "$work/$key-vandrel" "$work/$key-nginx" |
        awk '$2 > 0 { x = $1 / $2; if (NR == 1 || x < lo) lo = x; if (NR == 1 || x > hi) hi = x } END { printf "%.2f-%.2f", lo, hi }')
    row "$label, median of $RUNS (vs nginx$where; runs $spread)" "$(printf "$fmt" "${m[vandrel]}") $unit" "$(printf "$fmt" "${m[nginx]}") $unit" \
        "$r" "$( [ "$op" = ge ] && echo ">=" || echo "<=") $limit" "$(judge "$r" "$op" "$limit")" "$chart" "$limit"
}
with_name_last() { local f=$1 name=${!#}; set -- "${@:2:$#-2}"; "$f" "$name" "$@"; }

log "download: 1 x 1 GiB, $RUNS runs"
measure "download 1 x 1 GiB" 1GiB-dl ge 0.90 GiB/s %.2f single
log "download: $PARALLEL x 1 GiB in parallel, $RUNS runs"
measure "download $PARALLEL x 1 GiB in parallel" 8x1GiB-dl ge 0.90 GiB/s %.2f parallel
log "download: wrk on a 4 KiB file and on /data/, $RUNS runs of ${WRK_SECONDS}s"
measure "wrk, 4 KiB file" wrk-4KiB ge 0.90 req/s %.0f with_name_last wrk_rps /data/small.bin 4096
measure "wrk, GET /data/ (1,000 entries)" wrk-listing ge 0.90 req/s %.0f with_name_last wrk_rps /data/ ""

tck=$(getconf CLK_TCK)
if [ -s "$work/ticks-vandrel" ] && [ -s "$work/ticks-nginx" ]; then
    declare -A cpu
    for name in vandrel nginx; do
        # one line per measurement: ticks and GiB sent
        cpu[$name]=$(awk -v t="$tck" '{ ticks += $1; sent += $2 } END { printf "%.6f", ticks / t / sent }' "$work/ticks-$name")
    done
    r=$(ratio "${cpu[vandrel]}" "${cpu[nginx]}")
    row "server CPU per GiB sent (vs nginx$where)" "$(printf '%.3f' "${cpu[vandrel]}") s" "$(printf '%.3f' "${cpu[nginx]}") s" "$r" "<= 1.20" "$(judge "$r" le 1.2)" CPU/GiB 1.2
fi
alive "$vpid" vandrel
rv=$(status_kib "$vpid" VmHWM); rn=$(status_kib "$npid" VmHWM)
row "peak RSS after the downloads (vs nginx, all processes$where)" "$(mib "$rv") MiB" "$(mib "$rn") MiB" "$(ratio "$rv" "$rn")" "-" "-"
