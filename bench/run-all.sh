#!/usr/bin/env bash
# Every benchmark in one run, Vandrel side by side with its references on
# loopback, and one table of ratios (medians of RUNS runs) with the target of
# each row marked "ok" or "MISSED":
#
#   download     one and eight parallel 1 GiB downloads, wrk on a 4 KiB file
#                and on the listing of a 1,000-entry directory, CPU seconds
#                per GiB sent and peak RSS, against nginx (sendfile on)
#   upload       a 1 GiB multipart upload against the slower of curl to an
#                nginx location that discards the body and cp, against
#                nginx saving the same file from a PUT, and against dd of the
#                same bytes into the data directory with conv=fsync (the
#                durable write), and against the slower of nginx discarding
#                and dd; 2,000 uploads of 4 KiB from 16 clients against a C
#                program making the same promise (write under a temporary
#                name, fdatasync, rename, fsync the directory) with no HTTP
#   stalled      1,000 uploads stalled after 1 KiB: resident memory and
#                threads added, against 1,000 stalled downloads and nginx
#                holding 1,000 stalled uploads; a fresh listing and a fresh
#                small upload meanwhile
#   listing      the first page of the listing API on 10,000 and 100,000
#                files against find | sort -rn | head
#   connections  10,000 idle keep-alive connections: a fresh GET / and VmRSS
#   start-up     exec to port answering
#   page         the page in Chromium, against nginx serving the same built
#                files and the program's own API answers (tests/e2e/page-load.mjs)
#   memory       peak RSS for 256 MiB and 1 GiB downloads and uploads
#
#   bench/run-all.sh                  # RUNS=3 UPLOAD_RUNS=5 WRK_SECONDS=5 PAGE_RUNS=5
#   bench/run-all.sh RUNS=1           # settings as arguments or in the environment
#   VANDREL_BIN=/path/to/vandrel bench/run-all.sh   # measure that binary
#
# Writes bench/out/results.md, bench/out/README-section.md and docs/bench.png.
# Builds a release binary with the page into build-bench, unless VANDREL_BIN
# names one (the page row then needs the built page that binary carries in
# web/dist, or in VANDREL_DIST; it is built when missing). Everything else
# lives in a temporary directory removed at the end; only processes started
# here are stopped. Both servers write an access log to a file.
set -euo pipefail

settings="RUNS UPLOAD_RUNS SETTLE WRK_SECONDS WRK_CONNECTIONS PAGE_RUNS VANDREL_BIN VANDREL_DIST"
usage="usage: $0 [NAME=VALUE ...], NAME one of: $settings"
for arg in "$@"; do
    name=${arg%%=*}
    if [ "$name" != "$arg" ] && [[ " $settings " == *" $name "* ]]; then
        export "$arg"
    elif [ "$arg" = -h ] || [ "$arg" = --help ]; then
        echo "$usage"
        exit 0
    else
        echo "$usage" >&2
        exit 2
    fi
done

RUNS=${RUNS:-3}
# The 1 GiB upload varies most on a virtual machine (see settle_memory): more runs.
UPLOAD_RUNS=${UPLOAD_RUNS:-5}
export SETTLE=${SETTLE:-3}   # seconds before each timed 1 GiB writer (see settle_memory)
WRK_SECONDS=${WRK_SECONDS:-5}
WRK_CONNECTIONS=${WRK_CONNECTIONS:-32}
PAGE_RUNS=${PAGE_RUNS:-5}
PARALLEL=8
SMALL_UPLOADS=2000
UPLOAD_CLIENTS=16
BATCHES=3
IDLE=10000

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
. "$repo/bench/lib.sh"
build="$repo/build-bench"
out="$repo/bench/out"
load="$repo/bench/load.py"
started=$(date +%s)
# The machine may be shared: the table says how busy it was when the run began.
load_at_start=$(cut -d' ' -f1 /proc/loadavg)

# 10,000 sockets in the idle client and as many in each server.
ulimit -n 20000

for tool in cmake ninja npm node curl wrk nginx python3 gnuplot cc; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool (apt-get install it; gnuplot: gnuplot-nox)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vandrel-bench-XXXXXX")
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

log() { printf '== %s  [%ds]\n' "$*" $(($(date +%s) - started)); }

dist=${VANDREL_DIST:-$repo/web/dist}
# VANDREL_WEB is named because other scripts configure this directory without the page.
configure() {
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDREL_TESTS=OFF -DVANDREL_WEB=ON >"$work/build.log" 2>&1 ||
        { cat "$work/build.log" >&2; exit 1; }
}
if [ -n "${VANDREL_BIN:-}" ]; then
    [ -x "$VANDREL_BIN" ] && [ -f "$VANDREL_BIN" ] || { echo "VANDREL_BIN=$VANDREL_BIN is not an executable file" >&2; exit 1; }
    # Absolute: program folders link to it.
    binary=$(realpath "$VANDREL_BIN")
    log "measuring $binary"
    if [ ! -f "$dist/index.html" ] && [ -z "${VANDREL_DIST:-}" ]; then
        log "building the page into $dist for the page row"
        configure
        cmake --build "$build" --target vandrel_web -j 2 >>"$work/build.log" 2>&1 || { tail -50 "$work/build.log" >&2; exit 1; }
    fi
else
    log "building a release binary with the page in $build"
    configure
    cmake --build "$build" --target vandrel -j 2 >>"$work/build.log" 2>&1 || { tail -50 "$work/build.log" >&2; exit 1; }
    binary="$build/src/vandrel"
fi

# ---------------------------------------------------------------- helpers

forget_pid() {  # drops a stopped process from the cleanup list
    local p keep=()
    for p in "${pids[@]}"; do [ "$p" = "$1" ] || keep+=("$p"); done
    pids=("${keep[@]}")
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; forget_pid "$1"; }

mkdir -p "$work/stub"
no_browser "$work/stub"

# A program folder of its own: the program serves the "data" directory next to it.
new_prog() { mkdir -p "$1/data"; ln -sf "$binary" "$1/vandrel"; }

# Starts the program of folder $1 on port $2 (stdout, the access log, to a
# file); sets vpid. Fails unless the launcher line names that port and it answers.
start_vandrel() {
    local dir=$1 port=$2 i
    PATH="$work/stub:$PATH" "$dir/vandrel" -port "$port" >"$dir/stdout.log" 2>"$dir/stderr.log" &
    vpid=$!
    pids+=("$vpid")
    for i in $(seq 1 500); do
        if grep -q "localhost:$port\]" "$dir/stdout.log" 2>/dev/null &&
            (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            return 0
        fi
        kill -0 "$vpid" 2>/dev/null || break
        sleep 0.02
    done
    echo "vandrel in $dir did not answer on port $port" >&2
    cat "$dir/stdout.log" "$dir/stderr.log" >&2
    exit 1
}

# The server's processes: the program is one; nginx is a master and its workers.
server_pids() { echo "$1"; pgrep -P "$1" || true; }

cpu_ticks() {  # utime + stime over the server's processes (each counts all its threads)
    local total=0 p f
    for p in $(server_pids "$1"); do
        f=$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null) || continue
        total=$((total + $(echo "$f" | awk '{print $12 + $13}')))
    done
    echo "$total"
}

status_kib() {  # a /proc/PID/status field (VmHWM, VmRSS) summed over the server's processes
    local total=0 p v
    for p in $(server_pids "$1"); do
        v=$(awk -v k="$2:" '$1 == k {print $2}' "/proc/$p/status" 2>/dev/null || true)
        total=$((total + ${v:-0}))
    done
    echo "$total"
}
mib() { awk "BEGIN { printf \"%.1f\", $1 / 1024 }"; }

# ok when value op limit holds ("ge" or "le").
judge() { awk "BEGIN { v = $1; l = $3; ok = (\"$2\" == \"ge\") ? (v >= l) : (v <= l); print ok ? \"ok\" : \"MISSED\" }"; }

rows=()    # measure, vandrel, reference, ratio, target, result; tab-separated
chart=()   # label ratio result target-or-NaN
row() { rows+=("$1"$'\t'"$2"$'\t'"$3"$'\t'"$4"$'\t'"$5"$'\t'"$6"); }
bar() { chart+=("$1 $2 $3 ${4:-NaN}"); }

# ---------------------------------------------------------------- data

prog="$work/main"
data="$prog/data"
new_prog "$prog"
mkdir -p "$work/ngroot" "$work/ngput"
chmod 755 "$work" "$prog" "$data" "$work/ngroot"  # nginx workers run as an unprivileged user when started by root
chmod 777 "$work/ngput"                           # where those workers save PUT uploads

log "making 1 GiB, 256 MiB and 4 KiB files and 997 more entries (1,000 in /data/)"
dd if=/dev/urandom of="$data/big.bin" bs=1M count=1024 status=none
head -c $((256 << 20)) "$data/big.bin" >"$data/big256.bin"
head -c 4096 /dev/urandom >"$data/small.bin"
python3 - "$data" <<'PY'
import os, sys
for i in range(997):
    with open(os.path.join(sys.argv[1], "entry-%04d.txt" % i), "w") as f:
        f.write("entry %d\n" % i)
PY
[ "$(find "$data" -mindepth 1 -maxdepth 1 | wc -l)" = 1000 ] || { echo "data directory is not 1,000 entries" >&2; exit 1; }
cat "$data/big.bin" "$data/big256.bin" >/dev/null  # both servers read from the page cache
big_bytes=$(stat -c %s "$data/big.bin")
gib=$((1 << 30))

vport=$(free_port)
start_vandrel "$prog" "$vport"
main_vpid=$vpid
# nginx answers GET / with the same document the program sends.
curl -sf -o "$work/ngroot/index.html" "http://127.0.0.1:$vport/"

nport=$(free_port)
ng="$work/nginx"
mkdir -p "$ng"
cat >"$ng/nginx.conf" <<EOF
daemon off;
worker_processes auto;
worker_rlimit_nofile 20000;
pid $ng/nginx.pid;
error_log $ng/error.log;
events { worker_connections 20000; }
http {
    access_log $ng/access.log;
    client_body_temp_path $ng/body;
    proxy_temp_path $ng/proxy;
    fastcgi_temp_path $ng/fastcgi;
    uwsgi_temp_path $ng/uwsgi;
    scgi_temp_path $ng/scgi;
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    keepalive_timeout 600s;
    server {
        listen 127.0.0.1:$nport backlog=4096;
        location = / { root $work/ngroot; try_files /index.html =404; }
        location /data/ { alias $data/; autoindex on; }
        # Saves the body under the name, through a temporary file renamed
        # into place: the same work as an upload, without the form.
        location /put/ {
            alias $work/ngput/;
            dav_methods PUT;
            client_max_body_size 0;
            client_body_buffer_size 1m;
        }
        # Holds a PUT's body in a 16 KiB buffer, then in a temporary file:
        # where nginx keeps 1,000 stalled uploads.
        location /stall/ {
            alias $work/ngput/;
            dav_methods PUT;
            client_max_body_size 0;
            client_body_buffer_size 16k;
        }
        # Reads every byte of the body and drops it.
        location = /api/uploadFile {
            client_max_body_size 0;
            default_type application/json;
            return 200 '{"msg":"upload success"}';
        }
    }
}
EOF
nginx -p "$ng" -e "$ng/error.log" -c "$ng/nginx.conf" &
npid=$!
pids+=("$npid")
wait_port "$nport"

url_of() { if [ "$1" = vandrel ]; then echo "http://127.0.0.1:$vport$2"; else echo "http://127.0.0.1:$nport$2"; fi; }
pid_of() { if [ "$1" = vandrel ]; then echo "$main_vpid"; else echo "$npid"; fi; }
port_of() { if [ "$1" = vandrel ]; then echo "$vport"; else echo "$nport"; fi; }

for name in vandrel nginx; do
    entries=$(curl -sf "$(url_of $name /data/)" | grep -o 'href="[^"]*"' | grep -vc 'href="\.\./"' || true)
    [ "$entries" -ge 1000 ] || { echo "$name lists $entries entries under /data/, want 1000" >&2; exit 1; }
done

# ---------------------------------------------------------------- download

one_download() {  # seconds for one download; fails unless every byte came
    local r
    r=$(curl -sf -o /dev/null --max-time 120 -w '%{time_total} %{size_download}' "$1")
    [ "${r#* }" = "$big_bytes" ] || { echo "short download from $1: $r" >&2; exit 1; }
    echo "${r% *}"
}

parallel_download() {  # wall seconds for PARALLEL downloads at once
    local url=$1 t0 t1 i cp=()
    t0=$(now_ns)
    for i in $(seq 1 "$PARALLEL"); do
        curl -sf -o /dev/null --max-time 300 "$url" &
        cp+=($!)
    done
    for i in "${cp[@]}"; do wait "$i" || { echo "a parallel download from $url failed" >&2; exit 1; }; done
    t1=$(now_ns)
    calc "($t1 - $t0) / 1e9"
}

wrk_rps() {  # requests/s; fails on errors or non-2xx answers
    local o
    o=$(wrk -t2 -c"$WRK_CONNECTIONS" -d"${WRK_SECONDS}s" --timeout 10s "$1")
    if grep -qE 'Non-2xx|Socket errors' <<<"$o"; then echo "wrk on $1: $o" >&2; exit 1; fi
    awk '/^Requests\/sec:/ {print $2}' <<<"$o"
}

declare -A s_single s_par s_small s_dir ticks sent
for name in vandrel nginx; do s_single[$name]=""; s_par[$name]=""; s_small[$name]=""; s_dir[$name]=""; ticks[$name]=0; sent[$name]=0; done

for run in $(seq 1 "$RUNS"); do
    log "download, run $run of $RUNS"
    for name in vandrel nginx; do
        url=$(url_of $name /data/big.bin)
        before=$(cpu_ticks "$(pid_of $name)")
        s=$(one_download "$url")
        p=$(parallel_download "$url")
        after=$(cpu_ticks "$(pid_of $name)")
        ticks[$name]=$((ticks[$name] + after - before))
        sent[$name]=$((sent[$name] + 1 + PARALLEL))
        s_single[$name]+="$(calc "$big_bytes / $gib / $s")"$'\n'
        s_par[$name]+="$(calc "$PARALLEL * $big_bytes / $gib / $p")"$'\n'
        r4=$(wrk_rps "$(url_of $name /data/small.bin)")
        rd=$(wrk_rps "$(url_of $name /data/)")
        s_small[$name]+="$r4"$'\n'
        s_dir[$name]+="$rd"$'\n'
        printf '   %-8s 1 GiB %6.2f s  %dx1 GiB %6.2f s  4 KiB %9s/s  /data/ %9s/s\n' "$name" "$s" "$PARALLEL" "$p" "$r4" "$rd"
    done
done

tck=$(getconf CLK_TCK)
declare -A m_single m_par m_small m_dir cpu dl_rss
for name in vandrel nginx; do
    m_single[$name]=$(printf '%s' "${s_single[$name]}" | median)
    m_par[$name]=$(printf '%s' "${s_par[$name]}" | median)
    m_small[$name]=$(printf '%s' "${s_small[$name]}" | median)
    m_dir[$name]=$(printf '%s' "${s_dir[$name]}" | median)
    cpu[$name]=$(calc "${ticks[$name]} / $tck / ${sent[$name]}")
    dl_rss[$name]=$(status_kib "$(pid_of $name)" VmHWM)
done

dl_row() {  # label key unit format
    local -n m=$2
    local r
    r=$(ratio "${m[vandrel]}" "${m[nginx]}")
    row "$1 (vs nginx)" "$(printf "$4" "${m[vandrel]}") $3" "$(printf "$4" "${m[nginx]}") $3" "$r" ">= 0.90" "$(judge "$r" ge 0.9)"
    bar "$5" "$r" "$(judge "$r" ge 0.9)" 0.9
}
dl_row "download 1 x 1 GiB" m_single "GiB/s" "%.2f" "1GiB-dl"
dl_row "download $PARALLEL x 1 GiB in parallel" m_par "GiB/s" "%.2f" "8x1GiB-dl"
dl_row "wrk, 4 KiB file" m_small "req/s" "%.0f" "wrk-4KiB"
dl_row "wrk, GET /data/ (1,000 entries)" m_dir "req/s" "%.0f" "wrk-listing"
r=$(ratio "${cpu[vandrel]}" "${cpu[nginx]}")
row "server CPU per GiB sent (vs nginx)" "$(printf '%.3f' "${cpu[vandrel]}") s" "$(printf '%.3f' "${cpu[nginx]}") s" "$r" "<= 1.20" "$(judge "$r" le 1.2)"
bar "CPU/GiB" "$r" "$(judge "$r" le 1.2)" 1.2
r=$(ratio "${dl_rss[vandrel]}" "${dl_rss[nginx]}")
row "peak RSS after the downloads (vs nginx, all processes)" "$(mib "${dl_rss[vandrel]}") MiB" "$(mib "${dl_rss[nginx]}") MiB" "$r" "-" "-"

# ---------------------------------------------------------------- upload

log "upload: 1 GiB multipart, $UPLOAD_RUNS runs"
big_upload() {  # wall seconds of one multipart upload of $data/big.bin to $1
    local url=$1 t0 t1 sent
    t0=$(now_ns)
    sent=$(curl -sf -o "$work/answer" -w '%{size_upload}' -F "file=@$data/big.bin;filename=up-big.bin" "$url")
    t1=$(now_ns)
    [ "${sent%.*}" -ge "$big_bytes" ] || { echo "only $sent bytes sent to $url" >&2; exit 1; }
    grep -q 'upload success' "$work/answer" || { echo "upload to $url answered: $(cat "$work/answer")" >&2; exit 1; }
    calc "($t1 - $t0) / 1e9"
}
# Each timed writer starts from the same state (see settle_memory in lib.sh).
fresh_writer() { rm -f "$data/up-big.bin" "$work/ngput/up-big.bin" "$data/dd.bin"; settle_memory "$work" 1100; }
put_upload() {  # wall seconds of one PUT of $data/big.bin to nginx, which saves it
    local t0 t1 code
    t0=$(now_ns)
    code=$(curl -s -o /dev/null -w '%{http_code}' -T "$data/big.bin" "$(url_of nginx /put/up-big.bin)")
    t1=$(now_ns)
    [ "$code" = 201 ] || [ "$code" = 204 ] || { echo "PUT to nginx answered $code" >&2; exit 1; }
    calc "($t1 - $t0) / 1e9"
}
uv=""; un=""; uc=""; up=""; ud=""
for run in $(seq 1 "$UPLOAD_RUNS"); do
    # Every writer starts from the same state: a new name in a synced directory.
    fresh_writer
    v=$(big_upload "$(url_of vandrel /api/uploadFile)"); sync
    cmp -s "$data/big.bin" "$data/up-big.bin" || { echo "the uploaded 1 GiB file differs from its source" >&2; exit 1; }
    n=$(big_upload "$(url_of nginx /api/uploadFile)")
    fresh_writer
    p=$(put_upload); sync
    cmp -s "$data/big.bin" "$work/ngput/up-big.bin" || { echo "nginx saved a different file" >&2; exit 1; }
    fresh_writer
    t0=$(now_ns); cp "$data/big.bin" "$data/copy.bin"; t1=$(now_ns)
    c=$(calc "($t1 - $t0) / 1e9")
    rm -f "$data/copy.bin"
    # The durable write of the same bytes: data on disk before dd ends.
    fresh_writer
    t0=$(now_ns); dd if="$data/big.bin" of="$data/dd.bin" bs=1M conv=fsync status=none; t1=$(now_ns)
    d=$(calc "($t1 - $t0) / 1e9")
    rm -f "$data/dd.bin"
    uv+="$v"$'\n'; un+="$n"$'\n'; uc+="$c"$'\n'; up+="$p"$'\n'; ud+="$d"$'\n'
    printf '   run %d: vandrel %.2f s, curl to nginx discarding %.2f s, cp %.2f s, nginx saving a PUT %.2f s, dd conv=fsync %.2f s\n' \
        "$run" "$v" "$n" "$c" "$p" "$d"
done
rm -f "$data/up-big.bin" "$work/ngput/up-big.bin"
mv_=$(printf '%s' "$uv" | median); mn=$(printf '%s' "$un" | median); mc=$(printf '%s' "$uc" | median); mp=$(printf '%s' "$up" | median)
md=$(printf '%s' "$ud" | median)
if awk "BEGIN { exit !($mn >= $mc) }"; then slow=$mn; slow_name="nginx discard"; else slow=$mc; slow_name="cp"; fi
r=$(ratio "$mv_" "$slow")
row "upload 1 GiB multipart, median of $UPLOAD_RUNS (vs slower of nginx discard $(printf '%.2f' "$mn") s / cp $(printf '%.2f' "$mc") s)" \
    "$(printf '%.2f' "$mv_") s" "$(printf '%.2f' "$slow") s ($slow_name)" "$r" "<= 1.30" "$(judge "$r" le 1.3)"
bar "1GiB-up" "$r" "$(judge "$r" le 1.3)" 1.3
r=$(ratio "$mv_" "$mp")
row "upload 1 GiB, median of $UPLOAD_RUNS (vs nginx receiving and saving the same file from a PUT)" \
    "$(printf '%.2f' "$mv_") s" "$(printf '%.2f' "$mp") s" "$r" "-" "-"
bar "1GiB-up-PUT" "$r" "-"
r=$(ratio "$mv_" "$md")
row "upload 1 GiB multipart, median of $UPLOAD_RUNS (vs dd of the same bytes into the data directory, bs=1M conv=fsync)" \
    "$(printf '%.2f' "$mv_") s" "$(printf '%.2f' "$md") s" "$r" "<= 1.20" "$(judge "$r" le 1.2)"
bar "1GiB-up-fsync" "$r" "$(judge "$r" le 1.2)" 1.2
if awk "BEGIN { exit !($mn >= $md) }"; then slow=$mn; slow_name="nginx discard"; else slow=$md; slow_name="dd conv=fsync"; fi
r=$(ratio "$mv_" "$slow")
row "upload 1 GiB multipart, median of $UPLOAD_RUNS (vs slower of nginx discard / dd conv=fsync)" \
    "$(printf '%.2f' "$mv_") s" "$(printf '%.2f' "$slow") s ($slow_name)" "$r" "<= 1.25" "$(judge "$r" le 1.25)"
bar "1GiB-up-durable" "$r" "$(judge "$r" le 1.25)" 1.25

log "upload: $SMALL_UPLOADS x 4 KiB from $UPLOAD_CLIENTS clients, $BATCHES batches in each of $RUNS runs, against a C program"
cc -O2 -pthread -o "$work/durable_writes" "$repo/bench/durable_writes.c"
mkdir -p "$work/cdurable"
sv=""; sc=""; verified=0
for run in $(seq 1 "$RUNS"); do
    vrates=""; crates=""
    # A batch lasts well under a second, so each run takes several.
    for batch in $(seq 1 "$BATCHES"); do
        prefix="vandrel-r$run-b$batch-"
        j=$(python3 "$load" uploads "$vport" "$SMALL_UPLOADS" "$UPLOAD_CLIENTS" 4096 "$prefix") ||
            { echo "uploads to vandrel failed: $j" >&2; exit 1; }
        rate=$(python3 -c 'import json,sys; print(round(json.loads(sys.argv[1])["rate"]))' "$j")
        python3 "$load" verify "$data" "$SMALL_UPLOADS" 4096 "$prefix" >"$work/verify" ||
            { cat "$work/verify" >&2; exit 1; }
        verified=$((verified + SMALL_UPLOADS))
        rm -f "$data/$prefix"*
        sv+="$rate"$'\n'; vrates+=" $rate"
        # The same files, the same promise, from as many threads, on the same disk.
        rate=$("$work/durable_writes" "$work/cdurable" "$SMALL_UPLOADS" "$UPLOAD_CLIENTS" 4096 "c-r$run-b$batch-")
        rm -f "$work/cdurable/"*
        sc+="$rate"$'\n'; crates+=" $rate"
    done
    printf '   run %d: vandrel uploads/s:%s; C program files/s:%s\n' "$run" "$vrates" "$crates"
done
msv=$(printf '%s' "$sv" | median); msc=$(printf '%s' "$sc" | median)
r=$(ratio "$msv" "$msc")
row "$SMALL_UPLOADS uploads of 4 KiB, $UPLOAD_CLIENTS clients, median of $((RUNS * BATCHES)) batches (vs a C program: temporary name, fdatasync, rename, fsync of the directory; all $verified files checked on disk)" \
    "$(printf '%.0f' "$msv") /s" "$(printf '%.0f' "$msc") /s" "$r" ">= 0.75" "$(judge "$r" ge 0.75)"
bar "4KiB-uploads" "$r" "$(judge "$r" ge 0.75)" 0.75

# ---------------------------------------------------------------- connections

log "connections: $IDLE idle keep-alive connections, $RUNS runs"
declare -A c_lat c_rss c_before c_held
for name in vandrel nginx; do c_lat[$name]=""; c_rss[$name]=""; c_held[$name]=$IDLE; done
for name in vandrel nginx; do c_before[$name]=$(status_kib "$(pid_of $name)" VmRSS); done
for run in $(seq 1 "$RUNS"); do
    for name in vandrel nginx; do
        idle_out="$work/idle-$name-$run"
        # Its own process, bounded in time: it lets go after 180 s at the latest.
        : >"$idle_out"
        python3 "$load" idle "$(port_of $name)" "$IDLE" /data/small.bin 180 >"$idle_out" 2>&1 &
        ipid=$!
        pids+=("$ipid")
        for _ in $(seq 1 1200); do
            grep -q '^ready' "$idle_out" && break
            kill -0 "$ipid" 2>/dev/null || break
            sleep 0.1
        done
        ready=$(awk '/^ready/ {print $2}' "$idle_out")
        [ "${ready:-0}" = "$IDLE" ] || { echo "$name: only ${ready:-0} idle connections opened: $(cat "$idle_out")" >&2; exit 1; }
        sleep 1  # let the server settle on them
        lat=$(python3 "$load" latency "$(port_of $name)" 20 /)
        rss=$(status_kib "$(pid_of $name)" VmRSS)
        stop "$ipid"
        held=$(awk '/^still_open/ {print $2}' "$idle_out")
        c_lat[$name]+="$lat"$'\n'
        c_rss[$name]+="$rss"$'\n'
        [ "${held:-0}" -lt "${c_held[$name]}" ] && c_held[$name]=${held:-0}
        printf '   run %d: %-8s fresh GET / %7.2f ms, VmRSS %7s MiB, %s of %d still open at the end\n' \
            "$run" "$name" "$lat" "$(mib "$rss")" "${held:-?}" "$IDLE"
        sleep 1  # the closed connections leave the server before the next run
    done
done
lv=$(printf '%s' "${c_lat[vandrel]}" | median); ln_=$(printf '%s' "${c_lat[nginx]}" | median)
rv=$(printf '%s' "${c_rss[vandrel]}" | median); rn=$(printf '%s' "${c_rss[nginx]}" | median)
held_note=""
[ "${c_held[vandrel]}" = "$IDLE" ] && [ "${c_held[nginx]}" = "$IDLE" ] || held_note="; only ${c_held[vandrel]}/${c_held[nginx]} held"
r=$(ratio "$lv" "$ln_")
row "fresh GET / with $IDLE idle connections, median of 20 (vs nginx$held_note)" \
    "$(printf '%.2f' "$lv") ms" "$(printf '%.2f' "$ln_") ms" "$r" "< 50 ms" "$(judge "$lv" le 50)"
bar "idle-GET" "$r" "$(judge "$lv" le 50)"
r=$(ratio "$rv" "$rn")
row "VmRSS with $IDLE idle connections (vs nginx, all processes; before: $(mib "${c_before[vandrel]}") / $(mib "${c_before[nginx]}") MiB)" \
    "$(mib "$rv") MiB" "$(mib "$rn") MiB" "$r" "< 150 MiB" "$(judge "$rv" le $((150 * 1024)))"
bar "idle-RSS" "$r" "$(judge "$rv" le $((150 * 1024)))"

# ---------------------------------------------------------------- stalled

STALLED=1000
log "stalled: $STALLED uploads stalled after 1 KiB, against $STALLED stalled downloads and nginx holding $STALLED stalled uploads"
# Sets s_rss (KiB added), s_threads (added) and s_fresh ("listing_ms upload_ms")
# for $STALLED requests of kind $2 held against server $1.
stall_case() {
    local name=$1 kind=$2 out="$work/stall-$1-$2" spid rss0 thr0 ready listing
    rss0=$(status_kib "$(pid_of "$name")" VmRSS); thr0=$(status_kib "$(pid_of "$name")" Threads)
    : >"$out"
    # Its own process, bounded in time: it lets go after 120 s at the latest.
    python3 "$load" stall "$(port_of "$name")" "$STALLED" "$kind" 120 >"$out" 2>&1 &
    spid=$!
    pids+=("$spid")
    for _ in $(seq 1 600); do
        grep -q '^ready' "$out" && break
        kill -0 "$spid" 2>/dev/null || break
        sleep 0.1
    done
    ready=$(awk '/^ready/ {print $2}' "$out")
    [ "${ready:-0}" = "$STALLED" ] || { echo "$name: only ${ready:-0} stalled $kind requests: $(cat "$out")" >&2; exit 1; }
    sleep 1  # the server has taken every stalled request
    if [ "$name" = vandrel ]; then listing="/api/getPageListFile?pageIndex=1&pageSize=10&key="; else listing=/data/; fi
    s_fresh=$(python3 "$load" fresh "$(port_of "$name")" 10 "$listing" /api/uploadFile) ||
        { echo "$name: fresh requests with $STALLED stalled: $s_fresh" >&2; exit 1; }
    s_rss=$(($(status_kib "$(pid_of "$name")" VmRSS) - rss0))
    s_threads=$(($(status_kib "$(pid_of "$name")" Threads) - thr0))
    stop "$spid"
    rm -f "$data/fresh-"* "$work/ngput/stalled-"*
    printf '   %-8s %s x %-8s: +%s MiB, %+d threads, fresh listing / upload %s ms\n' \
        "$name" "$STALLED" "$kind" "$(mib "$s_rss")" "$s_threads" "${s_fresh/ / \/ }"
    sleep 1  # the closed connections leave the server before the next case
}
stall_case vandrel upload; su_rss=$s_rss; su_thr=$s_threads; su_fresh=$s_fresh
stall_case vandrel download; sd_rss=$s_rss; sd_thr=$s_threads
stall_case nginx put; sn_rss=$s_rss; sn_fresh=$s_fresh
row "resident memory added by $STALLED uploads stalled after 1 KiB (vs $STALLED stalled downloads)" \
    "$(mib "$su_rss") MiB" "$(mib "$sd_rss") MiB" "$(ratio "$su_rss" "$sd_rss")" "<= 64 MiB" "$(judge "$su_rss" le $((64 * 1024)))"
row "threads added by $STALLED stalled uploads (vs $STALLED stalled downloads)" \
    "$su_thr" "$sd_thr" "-" "<= 16" "$(judge "$su_thr" le 16)"
row "resident memory added by $STALLED stalled uploads (vs nginx holding them, client_body_buffer_size 16k, all processes)" \
    "$(mib "$su_rss") MiB" "$(mib "$sn_rss") MiB" "$(ratio "$su_rss" "$sn_rss")" "-" "-"
su_worst=$(echo "$su_fresh" | awk '{print ($1 > $2) ? $1 : $2}')
row "fresh listing / fresh 4 KiB upload with $STALLED stalled uploads, median of 10 (vs nginx)" \
    "${su_fresh/ / \/ } ms" "${sn_fresh/ / \/ } ms" "-" "< 500 ms" "$(judge "$su_worst" le 500)"
bar "stalled-RSS" "$(ratio "$su_rss" $((64 * 1024)))" "$(judge "$su_rss" le $((64 * 1024)))" 1

stop "$main_vpid"
stop "$npid"

# ---------------------------------------------------------------- listing

for n in 10000 100000; do
    log "listing: $n files, $RUNS runs"
    lp="$work/list-$n"
    new_prog "$lp"
    make_listing_files "$lp/data" "$n"
    lport=$(free_port)
    start_vandrel "$lp" "$lport"
    url="http://127.0.0.1:$lport/api/getPageListFile?key=&pageIndex=1&pageSize=10"
    total=$(curl -sf "$url" | sed -n 's/.*"total":\([0-9]*\).*/\1/p')
    [ "$total" = "$n" ] || { echo "listing reported total $total, want $n" >&2; exit 1; }
    find "$lp/data" -maxdepth 1 -printf '%T@ %f\n' | sort -rn | head >/dev/null || true  # both read a cached directory
    lv=""; lf=""
    for run in $(seq 1 "$RUNS"); do
        # Five of each per run, interleaved; the median over all of them.
        for _ in 1 2 3 4 5; do
            # The request's own time as the client sees it, without curl's start.
            lv+="$(curl -sf -o /dev/null -w '%{time_total}' "$url")"$'\n'
            t0=$(now_ns)
            find "$lp/data" -maxdepth 1 -printf '%T@ %f\n' | sort -rn | head >/dev/null || true
            t1=$(now_ns)
            lf+="$(calc "($t1 - $t0) / 1e9")"$'\n'
        done
    done
    mlv=$(printf '%s' "$lv" | median); mlf=$(printf '%s' "$lf" | median)
    stop "$vpid"
    rm -rf "$lp"
    r=$(ratio "$mlv" "$mlf")
    printf '   vandrel %.1f ms, find|sort|head %.1f ms\n' "$(calc "$mlv * 1000")" "$(calc "$mlf * 1000")"
    row "listing, first page of $(printf '%d,%03d' $((n / 1000)) $((n % 1000))) files (vs find | sort -rn | head)" \
        "$(printf '%.1f' "$(calc "$mlv * 1000")") ms" "$(printf '%.1f' "$(calc "$mlf * 1000")") ms" "$r" "<= 1.50" "$(judge "$r" le 1.5)"
    bar "list-$((n / 1000))k" "$r" "$(judge "$r" le 1.5)" 1.5
done

# ---------------------------------------------------------------- start-up

log "start-up: $((RUNS * 5)) starts of each"
sp="$work/startup"
new_prog "$sp"
port=$(free_port)
st_v=$(PATH="$work/stub:$PATH" python3 "$load" startup "$port" $((RUNS * 5)) -- "$sp/vandrel" -port "$port")
mkdir -p "$work/ng-start"
port=$(free_port)
cat >"$work/ng-start/nginx.conf" <<EOF
daemon off;
worker_processes auto;
pid $work/ng-start/nginx.pid;
error_log $work/ng-start/error.log;
events {}
http { access_log $work/ng-start/access.log; server { listen 127.0.0.1:$port; root $work/ngroot; } }
EOF
st_n=$(python3 "$load" startup "$port" $((RUNS * 5)) -- nginx -p "$work/ng-start" -e "$work/ng-start/error.log" -c "$work/ng-start/nginx.conf")
r=$(ratio "$st_v" "$st_n")
row "start-up, exec to port answering (vs nginx)" "$(printf '%.1f' "$st_v") ms" "$(printf '%.1f' "$st_n") ms" "$r" "-" "-"
bar "start-up" "$r" "-"

# ---------------------------------------------------------------- page

log "page load in Chromium, $PAGE_RUNS loads of each, against nginx serving $dist"
if [ ! -f tests/e2e/node_modules/.package-lock.json ] || [ tests/e2e/package-lock.json -nt tests/e2e/node_modules/.package-lock.json ]; then
    (cd tests/e2e && npm ci --no-audit --no-fund >/dev/null)
fi
page_out=$(cd tests/e2e && VANDREL_BINARY="$binary" VANDREL_CHROMIUM=/usr/bin/chromium VANDREL_DIST="$dist" RUNS="$PAGE_RUNS" node page-load.mjs)
echo "$page_out" | sed 's/^/   /'
page_v=$(sed -n 's/^page load, median of [0-9]*: vandrel \([0-9.]*\) ms, nginx [0-9.]* ms$/\1/p' <<<"$page_out")
page_n=$(sed -n 's/^page load, median of [0-9]*: vandrel [0-9.]* ms, nginx \([0-9.]*\) ms$/\1/p' <<<"$page_out")
[ -n "$page_v" ] && [ -n "$page_n" ] || { echo "page load printed no medians" >&2; exit 1; }
r=$(ratio "$page_v" "$page_n")
row "page load: document, assets, listing and addresses in Chromium, median of $PAGE_RUNS (vs nginx serving the same files and API answers)" \
    "$(printf '%.0f' "$page_v") ms" "$(printf '%.0f' "$page_n") ms" "$r" "<= 1.10" "$(judge "$r" le 1.1)"
bar "page-load" "$r" "$(judge "$r" le 1.1)" 1.1

# ---------------------------------------------------------------- memory

log "memory: peak RSS for 256 MiB and 1 GiB, each on a fresh server, $RUNS runs"
declare -A hwm
for key in down-256 down-1024 up-256 up-1024; do hwm[$key]=""; done
for run in $(seq 1 "$RUNS"); do
    for size in 256 1024; do
        src="$data/big.bin"; [ "$size" = 256 ] && src="$data/big256.bin"
        mp="$work/mem-$size"
        new_prog "$mp"
        ln "$src" "$mp/data/file.bin"
        mport=$(free_port)
        start_vandrel "$mp" "$mport"
        got=$(curl -sf -o /dev/null -w '%{size_download}' "http://127.0.0.1:$mport/data/file.bin")
        [ "$got" = "$(stat -c %s "$src")" ] || { echo "short download of $size MiB: $got" >&2; exit 1; }
        hwm[down-$size]+="$(status_kib "$vpid" VmHWM)"$'\n'
        stop "$vpid"
        rm -rf "$mp"

        new_prog "$mp"
        mport=$(free_port)
        start_vandrel "$mp" "$mport"
        curl -sf -o "$work/answer" -F "file=@$src;filename=up.bin" "http://127.0.0.1:$mport/api/uploadFile"
        grep -q 'upload success' "$work/answer" || { echo "upload of $size MiB: $(cat "$work/answer")" >&2; exit 1; }
        [ "$(stat -c %s "$mp/data/up.bin")" = "$(stat -c %s "$src")" ] || { echo "upload of $size MiB has the wrong size" >&2; exit 1; }
        hwm[up-$size]+="$(status_kib "$vpid" VmHWM)"$'\n'
        stop "$vpid"
        rm -rf "$mp"
    done
done
# Flat: the 768 MiB more may add less than 2% of itself (15 MiB) to the peak.
for dir in down up; do
    a=$(printf '%s' "${hwm[$dir-256]}" | median); b=$(printf '%s' "${hwm[$dir-1024]}" | median)
    ok=$(judge "$((b - a))" le $((768 * 1024 / 50)))
    what=download; [ $dir = up ] && what=upload
    r=$(ratio "$b" "$a")
    row "peak RSS of a fresh server, one $what: 1 GiB (vs 256 MiB)" "$(mib "$b") MiB" "$(mib "$a") MiB" "$r" "flat (+< 15 MiB)" "$ok"
    bar "mem-$dir" "$r" "$ok"
done

# ---------------------------------------------------------------- report

mkdir -p "$out" "$repo/docs"
stamp=$(date -u '+%Y-%m-%d %H:%M UTC')
cpu_model=$(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -1)
machine="$(nproc) cores, $cpu_model, Linux $(uname -r), load average $load_at_start at the start"
{
    echo "Run of $stamp on $machine; medians of $RUNS runs; everything on loopback, clients and servers sharing the cores."
    echo
    echo "| measure | vandrel | reference | ratio | target | result |"
    echo "|---|---:|---:|---:|---|---|"
    for r in "${rows[@]}"; do r=${r//|/\\|}; echo "| ${r//$'\t'/ | } |"; done
} >"$out/results.md"

{
    echo "### All benchmarks in one run"
    echo
    echo "\`bench/run-all.sh\` (RUNS=3 by default; \`./setup.sh bench\` installs what it"
    echo "needs and runs it) builds a release binary with the page, starts Vandrel"
    echo "and nginx from Debian (sendfile on, access log to a file for both) on"
    echo "loopback over the same data directory, runs every benchmark above plus"
    echo "small uploads (against a C program making the same promise), 10,000 idle"
    echo "connections, 1,000 stalled uploads, the page load in Chromium against"
    echo "nginx serving the same built files, and memory against file size, and"
    echo "prints one table of medians; a ratio is Vandrel over its reference. It took"
    echo "$(( ($(date +%s) - started + 59) / 60 )) minutes here. It also writes \`bench/out/results.md\` and the chart"
    echo "\`docs/bench.png\` (ratios, with a line at 1.0)."
    echo
    echo "Measured $stamp on $(nproc) cores ($cpu_model), Linux $(uname -r);"
    echo "load average $load_at_start at the start; clients and servers share the cores."
    echo
    tail -n +3 "$out/results.md"
    echo
    echo "![Vandrel over its references](docs/bench.png)"
} >"$out/README-section.md"

printf '%s\n' "${chart[@]}" | awk '{printf "%d \"%s\" %s %s %s\n", NR-1, $1, $2, ($3 == "MISSED" ? 1 : ($3 == "ok" ? 0 : 2)), $4}' >"$work/chart.dat"
cat >"$work/chart.gp" <<'EOF'
set terminal pngcairo size 1200,600 font "sans,10"
set output outfile
set title heading."\nratio = Vandrel / reference; black bar = target: rates must stay above it, times, CPU and memory below it"
set style fill solid 0.8 border -1
stats datafile using 1 nooutput
set xrange [-0.6:STATS_max + 0.6]
set yrange [0:*]
set grid ytics
set xtics rotate by -35
set ylabel "ratio"
set key top right
colour(s) = s == 1 ? 0xd0443a : (s == 0 ? 0x3a9b46 : 0x8a8a8a)
plot datafile using 1:3:(0.6):(colour($4)):xtic(2) with boxes lc rgb variable notitle, \
     "" using 1:3:(sprintf("%.2f", $3)) with labels offset 0,0.8 notitle, \
     "" using 1:5:($1 - 0.4):($1 + 0.4) with xerrorbars pt 0 lw 3 lc rgb "black" title "target ratio (bars: green ok, red missed, grey no target)", \
     1.0 with lines lw 2 dt 2 lc rgb "#444444" title "1.0"
EOF
gnuplot -e "datafile='$work/chart.dat'; outfile='$repo/docs/bench.png'; heading='Vandrel / reference, medians of $RUNS runs ($stamp, $(nproc) cores)'" "$work/chart.gp"
[ -s "$repo/docs/bench.png" ] || { echo "gnuplot wrote no chart" >&2; exit 1; }

echo
echo "Run of $stamp on $machine; medians of $RUNS runs"
echo
tail -n +3 "$out/results.md"
echo
echo "wrote $out/results.md, $out/README-section.md and $repo/docs/bench.png in $(($(date +%s) - started)) s"
