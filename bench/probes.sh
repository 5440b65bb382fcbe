#!/usr/bin/env bash
# Does one client's load hold up the others? Vandrel next to nginx over the
# same files on loopback, one after the other in one run: while a load runs,
# probes ask every 100 ms, each on a fresh connection, for GET / (the page;
# nginx serves the same document), a small cached file below /data/ and GET
# /api/getLocalUrls (nginx serves Vandrel's answer from a file), and the row
# gives their p99 and max. CASE is one of
#
#   slow-disk    8 downloads reading from data/slow/, a pass-through file
#                system that answers each open and read after 200 ms
#                (tests/support/slow_fs.py; needs /dev/fuse, as root)
#   huge-folder  4 clients reading the HTML listing of a /data/ of 100,000
#                files (nginx: autoindex)
#   neighbours   50 clients downloading 1 MiB files in a loop; in three rounds,
#                the servers taking turns first, their probes pooled
#   console      the server's standard output (nginx: its access log) a pipe
#                nobody reads, PROBES_CONSOLE (3,000) requests, one every 10 ms;
#                a server that stops answering stops the probes after 20
#                unanswered in a row
#
#   bench/probes.sh CASE [NAME=VALUE ...]   PROBES (200) PROBE_ROUNDS SERVER_CPUS VANDREL_BIN
#
# Every probe must be answered 200 with the length the server gave when idle,
# within PROBE_TIMEOUT (30 s); every answer of the load is checked the same
# way (one cut by the end of the load excepted). An unanswered probe or a
# failed check makes the row FAILED, with the figures still shown.
set -uo pipefail
case=${1:-}
case "$case" in slow-disk | huge-folder | neighbours | console) ;; *)
    echo "usage: $0 slow-disk|huge-folder|neighbours|console [NAME=VALUE ...]" >&2
    exit 2
    ;;
esac
shift
. "$(dirname "$0")/lib.sh"
bench_settings "$@"
bench_init "probes-$case"
PROBES=${PROBES:-200}
# Where the target is nginx's own figure, three rounds of PROBES each.
ROUNDS=${PROBE_ROUNDS:-1}
[ "$case" = neighbours ] && ROUNDS=${PROBE_ROUNDS:-3}
PROBES_CONSOLE=${PROBES_CONSOLE:-3000}
PROBE_TIMEOUT=${PROBE_TIMEOUT:-30}
[ "$case" = console ] && PROBE_TIMEOUT=${PROBE_TIMEOUT_CONSOLE:-5}
where=""; [ -n "${SERVER_CPUS:-}" ] && where=", servers on CPUs $SERVER_CPUS"

prog="$work/prog"
data="$prog/data"
new_prog "$prog"
head -c 4096 /dev/urandom >"$data/probe.bin"
mkdir -p "$work/ngroot/api"
chmod -R 755 "$work/ngroot"
nginx_main=""

case "$case" in
slow-disk)
    what="while 8 downloads read from a slow disk (open and read 200 ms)"
    target="p99 <= 50 ms, max <= 250 ms, none over 1 s"
    slow_fs="$bench_repo/tests/support/slow_fs.py"
    if [ ! -e /dev/fuse ] || [ "$(id -u)" != 0 ] || [ ! -f "$slow_fs" ]; then
        row "probe p99 / max $what" "-" "-" "-" "$target" "skipped: needs /dev/fuse, root and $slow_fs"
        exit 0
    fi
    mkdir -p "$work/slow-src" "$data/slow"
    for i in $(seq 1 8); do head -c $((64 << 20)) /dev/urandom >"$work/slow-src/slow-$i.bin"; done
    # Its own interpreter line names the Python that has fusepy.
    "$slow_fs" "$work/slow-src" "$data/slow" --delay-ms 200 >"$work/slow_fs.log" 2>&1 &
    fs_pid=$!
    track "$fs_pid"
    # Ends the file system by its PID (it unmounts on SIGTERM); a lazy unmount if it did not.
    bench_unmount='kill "$fs_pid" 2>/dev/null; for i in $(seq 1 50); do mountpoint -q "$data/slow" || break; sleep 0.1; done; mountpoint -q "$data/slow" && umount -l "$data/slow"'
    for _ in $(seq 1 100); do mountpoint -q "$data/slow" && break; sleep 0.1; done
    mountpoint -q "$data/slow" || { cat "$work/slow_fs.log" >&2; fail "slow_fs.py did not mount $data/slow"; }
    [ "$(stat -c %s "$data/slow/slow-1.bin")" = $((64 << 20)) ] || fail "the slow mount does not show its files"
    load_targets() { for i in $(seq 1 8); do echo "/data/slow/slow-$i.bin=$((64 << 20))"; done; }
    clients=8
    # The mount answers only its owner (root): nginx's workers run as root too.
    nginx_main="user root;"
    ;;
huge-folder)
    what="while 4 clients list a folder of 100,000 files (HTML listing of /data/; nginx autoindex)"
    target="p99 <= 50 ms, max <= 250 ms, none over 1 s"
    log "making 100,000 files"
    make_listing_files "$data" 100000
    load_targets() { echo "/data/=$listing_bytes"; }
    clients=4
    ;;
neighbours)
    what="while 50 clients download 1 MiB files in a loop"
    target="p99 <= nginx's"
    for i in $(seq -w 1 50); do head -c $((1 << 20)) /dev/urandom >"$data/mib-$i.bin"; done
    cat "$data"/mib-*.bin >/dev/null
    load_targets() { for i in $(seq -w 1 50); do echo "/data/mib-$i.bin=$((1 << 20))"; done; }
    clients=50
    ;;
console)
    what="with standard output a pipe nobody reads ($PROBES_CONSOLE requests, one every 10 ms; nginx: its access log to such a pipe)"
    target="all answered, each within 100 ms"
    mkfifo "$work/console.fifo" "$work/ngconsole.fifo"
    # Held open here and never read: the pipe fills and stays full.
    exec 7<>"$work/console.fifo" 8<>"$work/ngconsole.fifo"
    # Closed first at the end, so writers blocked on the pipes let go.
    bench_atexit='exec 7>&- 8>&-'
    ;;
esac

vport=$(free_port)
if [ "$case" = console ]; then
    start_vandrel "$prog" "$vport" "$work/console.fifo"
else
    start_vandrel "$prog" "$vport"
fi
get "http://127.0.0.1:$vport/" "$work/ngroot/index.html" 200 >/dev/null
get "http://127.0.0.1:$vport/api/getLocalUrls" "$work/ngroot/api/getLocalUrls" 200 >/dev/null
chmod 644 "$work/ngroot/index.html" "$work/ngroot/api/getLocalUrls"
nport=$(free_port)
access="$work/nginx/access.log"; [ "$case" = console ] && access="$work/ngconsole.fifo"
NGINX_MAIN=$nginx_main start_nginx "$work/nginx" "$nport" "
        location = / { root $work/ngroot; try_files /index.html =404; }
        location = /api/getLocalUrls { default_type application/json; alias $work/ngroot/api/getLocalUrls; }
        location /data/ { alias $data/; autoindex on; }" "$access"
declare -A port=([vandrel]=$vport [nginx]=$nport) pid=([vandrel]=$vpid [nginx]=$npid)

# What each server answers when idle: the lengths every later answer must have.
probe_targets=()
declare -A listing
for name in vandrel nginx; do
    t=()
    for path in / /data/probe.bin /api/getLocalUrls; do
        get "http://127.0.0.1:${port[$name]}$path" "$work/idle-answer" 200 >/dev/null
        t+=("$path=$(stat -c %s "$work/idle-answer")")
    done
    probe_targets+=("${t[*]}")
    if [ "$case" = huge-folder ]; then
        get "http://127.0.0.1:${port[$name]}/data/" "$work/listing-$name" 200 >/dev/null
        n=$(grep -o 'href="[^"]*"' "$work/listing-$name" | grep -c 'file-')
        [ "$n" = 100000 ] || fail "$name lists $n of the 100,000 files under /data/"
        listing[$name]=$(stat -c %s "$work/listing-$name")
    fi
done
declare -A targets=([vandrel]=${probe_targets[0]} [nginx]=${probe_targets[1]})

# One server's probes under the load; prints the probe JSON, then the load's.
probe_under_load() {
    local name=$1 p=${port[$1]} lpid n=$PROBES interval=100 stop_after=0 seconds
    alive "${pid[$name]}" "$name"
    if [ "$case" = console ]; then
        n=$PROBES_CONSOLE; interval=10; stop_after=20
    else
        listing_bytes=${listing[$name]:-0}
        seconds=$((PROBES / 10 + 3))
        python3 "$load" hammer "$p" "$seconds" "$clients" $(load_targets) >"$work/load-$name.json" 2>&1 &
        lpid=$!
        track "$lpid"
        sleep 1  # the load is under way before the first probe
    fi
    # shellcheck disable=SC2086
    timeout $((n * interval / 1000 + PROBE_TIMEOUT + 30)) python3 "$load" probe "$p" "$n" "$interval" "$PROBE_TIMEOUT" "$stop_after" ${targets[$name]} ||
        fail "the probes of $name did not finish"
    if [ -n "${lpid:-}" ]; then
        for _ in $(seq 1 $((PROBE_TIMEOUT * 10 + 100))); do kill -0 "$lpid" 2>/dev/null || break; sleep 0.1; done
        stop "$lpid"
        cat "$work/load-$name.json"
    else
        echo '{"answers": 0, "cut": 0, "failed": 0, "errors": []}'
    fi
}

field() { python3 -c 'import json,sys; d=json.loads(sys.argv[1]); v=d[sys.argv[2]]; print(v if not isinstance(v,list) else "; ".join(v))' "$1" "$2"; }

# In rounds, the servers taking turns first, so that neither has the quieter
# part of the run to itself; a row's figures pool all its rounds' probes.
for r in $(seq 1 "$ROUNDS"); do
    order="vandrel nginx"; [ $((r % 2)) = 0 ] && order="nginx vandrel"
    for name in $order; do
        log "$case: probes of $name, round $r of $ROUNDS"
        step "probe-$name-$r" probe_under_load "$name" || true
    done
done
for name in vandrel nginx; do
    rounds=()
    for r in $(seq 1 "$ROUNDS"); do
        if [ "$(grep -c . "$work/probe-$name-$r.out")" != 2 ]; then
            cp "$work/probe-$name-$r.why" "$work/probe-$name.why"
            rounds=()
            break
        fi
        rounds+=("$work/probe-$name-$r.out")
    done
    : >"$work/probe-$name.out"
    [ ${#rounds[@]} = 0 ] || python3 "$load" pool "${rounds[@]}" >"$work/probe-$name.out" 2>"$work/probe-$name.err" || {
        tail -n 1 "$work/probe-$name.err" | cut -c1-200 >"$work/probe-$name.why"
        : >"$work/probe-$name.out"
    }
done

declare -A p99 max shown trouble stopped
for name in vandrel nginx; do
    probe=$(sed -n 1p "$work/probe-$name.out"); loadj=$(sed -n 2p "$work/probe-$name.out")
    if [ -z "$probe" ] || [ -z "$loadj" ]; then
        trouble[$name]="FAILED: $(why "probe-$name")"; shown[$name]="-"; p99[$name]=0; max[$name]=0; stopped[$name]=0
        continue
    fi
    p99[$name]=$(field "$probe" p99); max[$name]=$(field "$probe" max)
    answered=$(field "$probe" answered); failed=$(field "$probe" failed); over=$(field "$probe" over_1s)
    stopped[$name]=$(field "$probe" stopped)
    shown[$name]="$(printf '%.1f / %.1f ms' "${p99[$name]}" "${max[$name]}"), $over over 1 s"
    [ "$case" = console ] && shown[$name]="$answered of $PROBES_CONSOLE answered, $(printf '%.1f / %.1f ms' "${p99[$name]}" "${max[$name]}")"
    trouble[$name]=""
    if [ "${stopped[$name]}" = True ]; then
        trouble[$name]="stopped answering after $answered answers"
    elif [ "$failed" != 0 ]; then
        trouble[$name]="FAILED: $failed of $((answered + failed)) probes unanswered or wrong ($(field "$probe" errors | cut -c1-120))"
    elif [ "$(field "$loadj" failed)" != 0 ]; then
        trouble[$name]="FAILED: the load's answers: $(field "$loadj" errors | cut -c1-120)"
    elif [ "$case" != console ] && [ "$(field "$loadj" answers)" = 0 ] && [ "$(field "$loadj" cut)" = 0 ]; then
        trouble[$name]="FAILED: the load got no answer"
    fi
    [ "$case" != console ] && shown[$name]+=" (load: $(field "$loadj" answers) answers, $(($(field "$loadj" bytes) >> 20)) MiB)"
done

r=$(ratio "${p99[vandrel]}" "${p99[nginx]}")
case "$case" in
slow-disk | huge-folder) result=$(awk -v p="${p99[vandrel]}" -v m="${max[vandrel]}" 'BEGIN { print (p <= 50 && m <= 250) ? "ok" : "MISSED" }') ;;
neighbours) result=$(judge "${p99[vandrel]}" le "${p99[nginx]}") ;;
console) result=$(awk -v m="${max[vandrel]}" 'BEGIN { print (m <= 100) ? "ok" : "MISSED" }') ;;
esac
if [ -n "${trouble[vandrel]}" ]; then
    case "${trouble[vandrel]}" in stopped*) result="MISSED: ${trouble[vandrel]}" ;; *) result=${trouble[vandrel]} ;; esac
fi
[ -n "${trouble[nginx]}" ] && result+="; nginx: ${trouble[nginx]}"
row "probe p99 / max $what (vs nginx$where)" "${shown[vandrel]}" "${shown[nginx]}" "$r" "$target" "$result" "probe-$case"
