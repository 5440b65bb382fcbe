#!/usr/bin/env bash
# 1,000 uploads stalled after 1 KiB: resident memory and threads they add,
# against 1,000 stalled downloads and against nginx holding 1,000 stalled
# PUTs, and a fresh listing and a fresh 4 KiB upload meanwhile (medians of
# 10; each answered 200). A server that stops answering the fresh requests
# is a failed row.
#
#   bench/stalled.sh [NAME=VALUE ...]   SERVER_CPUS VANDREL_BIN
set -uo pipefail
. "$(dirname "$0")/lib.sh"
bench_settings "$@"
bench_init stalled
STALLED=1000
ulimit -n 20000 || fail "cannot raise the open-file limit to 20000"

prog="$work/prog"
data="$prog/data"
new_prog "$prog"
dd if=/dev/urandom of="$data/big.bin" bs=1M count=256 status=none
for i in $(seq -w 0 99); do echo "entry $i" >"$data/entry-$i.txt"; done
mkdir -p "$work/ngput"
chmod 777 "$work/ngput"
vport=$(free_port)
start_vandrel "$prog" "$vport"
nport=$(free_port)
start_nginx "$work/nginx" "$nport" "
        location /data/ { alias $data/; autoindex on; }
        # Holds a PUT's body in a 16 KiB buffer, then in a temporary file.
        location /stall/ {
            alias $work/ngput/;
            dav_methods PUT;
            client_max_body_size 0;
            client_body_buffer_size 16k;
        }
        location = /api/uploadFile {
            client_max_body_size 0;
            default_type application/json;
            return 200 '{\"msg\":\"upload success\"}';
        }"
declare -A port=([vandrel]=$vport [nginx]=$nport) pid=([vandrel]=$vpid [nginx]=$npid)

# Prints "rss_kib_added threads_added listing_ms upload_ms" for STALLED
# requests of kind $2 held against server $1.
stall_case() {
    local name=$1 kind=$2 out="$work/stall-$1-$2" spid rss0 thr0 listing fresh rss thr
    alive "${pid[$name]}" "$name"
    rss0=$(status_kib "${pid[$name]}" VmRSS); thr0=$(status_kib "${pid[$name]}" Threads)
    # Its own process, bounded in time: it lets go after 120 s at the latest.
    held_clients "$out" "$STALLED" "stalled $kind requests held by $name" 60 \
        python3 "$load" stall "${port[$name]}" "$STALLED" "$kind" 120
    spid=$hpid
    sleep 1  # the server has taken every stalled request
    if [ "$name" = vandrel ]; then listing="/api/getPageListFile?pageIndex=1&pageSize=10&key="; else listing=/data/; fi
    fresh=$(timeout 120 python3 "$load" fresh "${port[$name]}" 10 "$listing" /api/uploadFile 2>&1) ||
        fail "$name: fresh requests with $STALLED stalled $kind requests: ${fresh:-no answer within 120 s}"
    rss=$(($(status_kib "${pid[$name]}" VmRSS) - rss0))
    thr=$(($(status_kib "${pid[$name]}" Threads) - thr0))
    stop "$spid"
    rm -f "$data/fresh-"* "$work/ngput/stalled-"*
    echo "$rss $thr $fresh"
    printf '   %-8s %s x %-8s: +%s MiB, %+d threads, fresh listing / upload %s ms\n' "$name" "$STALLED" "$kind" "$(mib "$rss")" "$thr" "${fresh/ / \/ }" >&2
    sleep 1  # the closed connections leave the server before the next case
}

log "stalled: $STALLED uploads stalled after 1 KiB, against $STALLED stalled downloads and nginx holding $STALLED stalled uploads"
step su stall_case vandrel upload; su=$?
step sd stall_case vandrel download; sd=$?
step sn stall_case nginx put; sn=$?
read -r su_rss su_thr su_l su_u <"$work/su.out"
read -r sd_rss sd_thr _ _ <"$work/sd.out"
read -r sn_rss _ sn_l sn_u <"$work/sn.out"
if [ $su = 0 ] && [ $sd = 0 ]; then
    row "resident memory added by $STALLED uploads stalled after 1 KiB (vs $STALLED stalled downloads)" \
        "$(mib "$su_rss") MiB" "$(mib "$sd_rss") MiB" "$(ratio "$su_rss" "$sd_rss")" "<= 64 MiB" "$(judge "$su_rss" le $((64 * 1024)))" \
        stalled-RSS
    row "threads added by $STALLED stalled uploads (vs $STALLED stalled downloads)" "$su_thr" "$sd_thr" "-" "<= 16" "$(judge "$su_thr" le 16)"
else
    failed_row "resident memory and threads added by $STALLED stalled uploads (vs $STALLED stalled downloads)" "<= 64 MiB, <= 16" "$([ $su = 0 ] && echo sd || echo su)"
fi
if [ $su = 0 ] && [ $sn = 0 ]; then
    row "resident memory added by $STALLED stalled uploads (vs nginx holding them, client_body_buffer_size 16k, all processes)" \
        "$(mib "$su_rss") MiB" "$(mib "$sn_rss") MiB" "$(ratio "$su_rss" "$sn_rss")" "-" "-"
    worst=$(awk "BEGIN { print ($su_l > $su_u) ? $su_l : $su_u }")
    row "fresh listing / fresh 4 KiB upload with $STALLED stalled uploads, median of 10 (vs nginx)" \
        "$su_l / $su_u ms" "$sn_l / $sn_u ms" "-" "< 500 ms" "$(judge "$worst" le 500)"
else
    failed_row "fresh listing / fresh 4 KiB upload with $STALLED stalled uploads (vs nginx)" "< 500 ms" "$([ $su = 0 ] && echo sn || echo su)"
fi
