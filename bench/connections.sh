#!/usr/bin/env bash
# 10,000 idle keep-alive connections held against Vandrel and nginx: a fresh
# GET / meanwhile (median of 20) and the server's VmRSS, RUNS runs (3). Every
# idle connection must have had its answer; every fresh GET answered 200.
#
#   bench/connections.sh [NAME=VALUE ...]   RUNS SERVER_CPUS VANDREL_BIN
set -uo pipefail
. "$(dirname "$0")/lib.sh"
bench_settings "$@"
bench_init connections
IDLE=10000
ulimit -n 20000 || fail "cannot raise the open-file limit to 20000"

prog="$work/prog"
new_prog "$prog"
head -c 4096 /dev/urandom >"$prog/data/small.bin"
vport=$(free_port)
start_vandrel "$prog" "$vport"
mkdir -p "$work/ngroot"
get "http://127.0.0.1:$vport/" "$work/ngroot/index.html" 200 >/dev/null
chmod -R 755 "$work/ngroot"
nport=$(free_port)
start_nginx "$work/nginx" "$nport" "
        location = / { root $work/ngroot; try_files /index.html =404; }
        location /data/ { alias $prog/data/; }"
declare -A port=([vandrel]=$vport [nginx]=$nport) pid=([vandrel]=$vpid [nginx]=$npid) before
for name in vandrel nginx; do before[$name]=$(status_kib "${pid[$name]}" VmRSS); done

# Prints "latency_ms rss_kib still_open" for one run against server $1.
one_run() {
    local name=$1 out="$work/idle-$1" ipid lat rss held
    # Its own process, bounded in time: it lets go after 180 s at the latest.
    held_clients "$out" "$IDLE" "idle connections answered by $name" 120 \
        python3 "$load" idle "${port[$name]}" "$IDLE" /data/small.bin 180
    ipid=$hpid
    sleep 1  # let the server settle on them
    lat=$(timeout 120 python3 "$load" latency "${port[$name]}" 20 /) || fail "$name: fresh GET / failed with $IDLE idle connections"
    rss=$(status_kib "${pid[$name]}" VmRSS)
    stop "$ipid"
    held=$(awk '/^still_open/ {print $2}' "$out")
    echo "$lat $rss ${held:-0}"
    printf '   %-8s fresh GET / %7.2f ms, VmRSS %7s MiB, %s of %d still open at the end\n' "$name" "$lat" "$(mib "$rss")" "${held:-?}" "$IDLE" >&2
    sleep 1  # the closed connections leave the server before the next run
}

log "connections: $IDLE idle keep-alive connections, $RUNS runs"
for name in vandrel nginx; do : >"$work/runs-$name"; done
for run in $(seq 1 "$RUNS"); do
    for name in vandrel nginx; do
        if step "idle-$name-$run" one_run "$name"; then
            cat "$work/idle-$name-$run.out" >>"$work/runs-$name"
        else
            failed_row "fresh GET / with $IDLE idle connections (vs nginx)" "< 50 ms" "idle-$name-$run"
            failed_row "VmRSS with $IDLE idle connections (vs nginx)" "< 150 MiB" "idle-$name-$run"
            exit 0
        fi
    done
done
declare -A lat rss held
for name in vandrel nginx; do
    lat[$name]=$(awk '{print $1}' "$work/runs-$name" | median)
    rss[$name]=$(awk '{print $2}' "$work/runs-$name" | median)
    held[$name]=$(awk 'NR == 1 || $3 < m { m = $3 } END { print m }' "$work/runs-$name")
done
held_note=""
[ "${held[vandrel]}" = "$IDLE" ] && [ "${held[nginx]}" = "$IDLE" ] || held_note="; only ${held[vandrel]}/${held[nginx]} held"
r=$(ratio "${lat[vandrel]}" "${lat[nginx]}")
row "fresh GET / with $IDLE idle connections, median of 20 (vs nginx$held_note)" \
    "$(printf '%.2f' "${lat[vandrel]}") ms" "$(printf '%.2f' "${lat[nginx]}") ms" "$r" "< 50 ms" "$(judge "${lat[vandrel]}" le 50)" idle-GET
r=$(ratio "${rss[vandrel]}" "${rss[nginx]}")
row "VmRSS with $IDLE idle connections (vs nginx, all processes; before: $(mib "${before[vandrel]}") / $(mib "${before[nginx]}") MiB)" \
    "$(mib "${rss[vandrel]}") MiB" "$(mib "${rss[nginx]}") MiB" "$r" "< 150 MiB" "$(judge "${rss[vandrel]}" le $((150 * 1024)))" idle-RSS
