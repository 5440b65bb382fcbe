#!/usr/bin/env bash
# Download throughput of the program next to nginx over the same data
# directory, on loopback: one 1 GiB download, eight parallel ones, and wrk on
# a 4 KiB file. Prints medians of RUNS runs, the ratios vandrel/nginx, CPU
# seconds per GiB sent and peak resident memory of each server.
#
#   bench/download.sh            # RUNS=3 WRK_SECONDS=5 by default
#   RUNS=5 WRK_SECONDS=10 bench/download.sh
#
# Builds a release binary into build-bench. Everything else lives in a fresh
# temporary directory that is removed at the end; only the processes started
# here are stopped.
set -euo pipefail

RUNS=${RUNS:-3}
WRK_SECONDS=${WRK_SECONDS:-5}
WRK_CONNECTIONS=${WRK_CONNECTIONS:-32}
PARALLEL=8
BIG_MIB=1024

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/lib.sh"
build="$repo/build-bench"
work=$(mktemp -d "${TMPDIR:-/tmp}/vandrel-bench-XXXXXX")
pids=()

cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for tool in cmake ninja curl wrk nginx python3; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

echo "== building a release binary in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDREL_TESTS=OFF -DVANDREL_WEB=OFF >/dev/null
ninja -C "$build" -j2 vandrel >/dev/null

# The program serves the "data" directory next to itself.
prog="$work/prog"
data="$prog/data"
mkdir -p "$data" "$work/bin" "$work/nginx"
chmod 755 "$work" "$prog" "$data"  # nginx workers run as an unprivileged user when started by root
cp "$build/src/vandrel" "$prog/vandrel"
no_browser "$work/bin"

echo "== making a ${BIG_MIB} MiB file and a 4 KiB file"
dd if=/dev/urandom of="$data/big.bin" bs=1M count="$BIG_MIB" status=none
head -c 4096 /dev/urandom >"$data/small.bin"
cat "$data/big.bin" >/dev/null  # both servers read from the page cache

vport=$(free_port)
PATH="$work/bin:$PATH" "$prog/vandrel" -port "$vport" >"$work/vandrel.out" 2>"$work/vandrel.err" &
vpid=$!
pids+=("$vpid")

nport=$(free_port)
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log $work/nginx/access.log;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    server {
        listen 127.0.0.1:$nport;
        location /data/ { alias $data/; }
    }
}
EOF
nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
npid=$!
pids+=("$npid")

wait_ready() {
    local url=$1 i
    for i in $(seq 1 100); do
        curl -s -o /dev/null --max-time 1 "$url" && return 0
        sleep 0.1
    done
    echo "server at $url did not answer" >&2
    exit 1
}
wait_ready "http://127.0.0.1:$vport/data/small.bin"
wait_ready "http://127.0.0.1:$nport/data/small.bin"

# The server's processes: the program is one process; nginx is a master and its workers.
server_pids() {
    local pid=$1
    echo "$pid"
    pgrep -P "$pid" || true
}

# utime + stime in clock ticks, summed over the server's processes (each
# /proc/PID/stat already counts all threads of its process).
cpu_ticks() {
    local total=0 p fields
    for p in $(server_pids "$1"); do
        [ -r "/proc/$p/stat" ] || continue
        fields=$(sed 's/^.*) //' "/proc/$p/stat")
        set -- $fields
        total=$((total + ${12} + ${13}))
    done
    echo "$total"
}

peak_rss_kib() {
    local total=0 p v
    for p in $(server_pids "$1"); do
        v=$(awk '/^VmHWM:/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)
        total=$((total + ${v:-0}))
    done
    echo "$total"
}

ticks_per_sec=$(getconf CLK_TCK)
gib=$((1024 * 1024 * 1024))
big_bytes=$(stat -c %s "$data/big.bin")

one_download() {  # prints seconds
    curl -s -o /dev/null --max-time 120 -w '%{time_total}\n' "$1"
}

parallel_download() {  # prints wall seconds for PARALLEL downloads at once
    local url=$1 start end i cpids=()
    start=$(date +%s.%N)
    for i in $(seq 1 "$PARALLEL"); do
        curl -s -o /dev/null --max-time 300 "$url" &
        cpids+=($!)
    done
    for i in "${cpids[@]}"; do wait "$i"; done
    end=$(date +%s.%N)
    calc "$end - $start"
}

wrk_rps() {
    wrk -t2 -c"$WRK_CONNECTIONS" -d"${WRK_SECONDS}s" --timeout 10s "$1" | awk '/^Requests\/sec:/ {print $2}'
}

declare -A single parallel rps cpu_ticks_used gib_sent
for name in vandrel nginx; do
    single[$name]=""; parallel[$name]=""; rps[$name]=""; cpu_ticks_used[$name]=0; gib_sent[$name]=0
done
url_of() { if [ "$1" = vandrel ]; then echo "http://127.0.0.1:$vport/data/$2"; else echo "http://127.0.0.1:$nport/data/$2"; fi; }
pid_of() { if [ "$1" = vandrel ]; then echo "$vpid"; else echo "$npid"; fi; }

for run in $(seq 1 "$RUNS"); do
    echo "== run $run of $RUNS"
    for name in vandrel nginx; do
        url=$(url_of "$name" big.bin)
        before=$(cpu_ticks "$(pid_of "$name")")
        s=$(one_download "$url")
        p=$(parallel_download "$url")
        after=$(cpu_ticks "$(pid_of "$name")")
        cpu_ticks_used[$name]=$((cpu_ticks_used[$name] + after - before))
        gib_sent[$name]=$((gib_sent[$name] + 1 + PARALLEL))
        single[$name]+="$(calc "$big_bytes / $gib / $s")"$'\n'
        parallel[$name]+="$(calc "$PARALLEL * $big_bytes / $gib / $p")"$'\n'
        r=$(wrk_rps "$(url_of "$name" small.bin)")
        rps[$name]+="$r"$'\n'
        printf '   %-8s 1x1GiB %6.2f s   %dx1GiB %6.2f s   4KiB %10s req/s\n' "$name" "$s" "$PARALLEL" "$p" "$r"
    done
done

declare -A m_single m_parallel m_rps cpu_per_gib rss
for name in vandrel nginx; do
    m_single[$name]=$(printf '%s' "${single[$name]}" | median)
    m_parallel[$name]=$(printf '%s' "${parallel[$name]}" | median)
    m_rps[$name]=$(printf '%s' "${rps[$name]}" | median)
    cpu_per_gib[$name]=$(calc "${cpu_ticks_used[$name]} / $ticks_per_sec / ${gib_sent[$name]}")
    rss[$name]=$(peak_rss_kib "$(pid_of "$name")")
done


echo
echo "== medians of $RUNS runs (loopback, $(nproc) cores shared with the clients)"
printf '%-28s %14s %14s %10s\n' "" vandrel nginx "v/n"
printf '%-28s %14.2f %14.2f %10s\n' "1 download, GiB/s" "${m_single[vandrel]}" "${m_single[nginx]}" \
    "$(ratio "${m_single[vandrel]}" "${m_single[nginx]}")"
printf '%-28s %14.2f %14.2f %10s\n' "$PARALLEL parallel, GiB/s total" "${m_parallel[vandrel]}" "${m_parallel[nginx]}" \
    "$(ratio "${m_parallel[vandrel]}" "${m_parallel[nginx]}")"
printf '%-28s %14.0f %14.0f %10s\n' "4 KiB file, requests/s" "${m_rps[vandrel]}" "${m_rps[nginx]}" \
    "$(ratio "${m_rps[vandrel]}" "${m_rps[nginx]}")"
printf '%-28s %14.3f %14.3f %10s\n' "CPU seconds per GiB sent" "${cpu_per_gib[vandrel]}" "${cpu_per_gib[nginx]}" \
    "$(ratio "${cpu_per_gib[vandrel]}" "${cpu_per_gib[nginx]}")"
printf '%-28s %14d %14d %10s\n' "peak RSS, KiB" "${rss[vandrel]}" "${rss[nginx]}" \
    "$(ratio "${rss[vandrel]}" "${rss[nginx]}")"
