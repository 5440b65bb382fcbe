# Helpers the benchmark scripts share; sourced, not run.
#
# A scenario script calls bench_init NAME, measures its rows in steps (see
# step below) and writes each row with row or failed_row into $BENCH_RESULTS
# (bench/out/NAME.tsv unless run-all.sh names a file). A check that fails
# inside a step ends that step only: its rows become failed rows and the
# scenario goes on with the next. Every client has a time limit, and every
# process a scenario starts is tracked and ended by its PID.

bench_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
load="$bench_repo/bench/load.py"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
ratio() { awk "BEGIN { if ($2 > 0) printf \"%.2f\", $1 / $2; else print \"n/a\" }"; }
# The median of the numbers on standard input, one per line (0 for none).
median() { sort -g | awk '{a[NR]=$1} END {if (NR == 0) print 0; else if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
now_ns() { date +%s%N; }
now_us() { echo $(($(date +%s%N) / 1000)); }
mib() { awk "BEGIN { printf \"%.1f\", $1 / 1024 }"; }
# ok when value op limit holds ("ge" or "le").
judge() { awk "BEGIN { v = $1; l = $3; ok = (\"$2\" == \"ge\") ? (v >= l) : (v <= l); print ok ? \"ok\" : \"MISSED\" }"; }
log() { printf '== %s  [%ds]\n' "$*" $(($(date +%s) - bench_started)) >&2; }

# Ends the current step (or script) with a reason; the step's rows fail with it.
fail() {
    echo "$*" >&2
    exit 1
}

# ---------------------------------------------------------------- processes

pids=()
track() { pids+=("$1"); }
forget_pid() {
    local p keep=()
    for p in "${pids[@]}"; do [ "$p" = "$1" ] || keep+=("$p"); done
    pids=("${keep[@]}")
}
# Ends process $1 (TERM, then KILL after 5 s) and reaps it.
stop() {
    local i
    kill "$1" 2>/dev/null || true
    for i in $(seq 1 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    forget_pid "$1"
}
# Ends every tracked process and the children it started (nginx's workers), by PID.
end_tracked() {
    local p kids=()
    for p in "${pids[@]}"; do kids+=($(pgrep -P "$p" 2>/dev/null)); done
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do
        for _ in $(seq 1 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    for p in "${kids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
    pids=()
}
bench_cleanup() {
    [ -n "${bench_atexit:-}" ] && eval "$bench_atexit"
    end_tracked
    [ -n "${bench_unmount:-}" ] && eval "$bench_unmount"
    [ -n "${work:-}" ] && rm -rf "$work"
}

# bench_init NAME: a fresh work directory removed at the end, the results file,
# the binary to measure ($binary) and a browser stub on PATH.
bench_init() {
    bench_name=$1
    bench_started=$(date +%s)
    work=$(mktemp -d "${TMPDIR:-/tmp}/vandrel-$1-XXXXXX")
    chmod 755 "$work"  # nginx workers run as an unprivileged user when started by root
    trap bench_cleanup EXIT
    trap 'exit 130' INT TERM
    mkdir -p "$bench_repo/bench/out"
    BENCH_RESULTS=${BENCH_RESULTS:-$bench_repo/bench/out/$1.tsv}
    : >"$BENCH_RESULTS"
    RUNS=${RUNS:-3}
    # Servers run on SERVER_CPUS (a taskset list such as 0,1) when it is set:
    # "${server_cpus[@]}" before the command (taskset execs it, so $! is the server).
    server_cpus=()
    [ -n "${SERVER_CPUS:-}" ] && server_cpus=(taskset -c "$SERVER_CPUS")
    mkdir -p "$work/stub"
    printf '#!/bin/sh\nexit 0\n' >"$work/stub/xdg-open"  # no browser during a run
    chmod +x "$work/stub/xdg-open"
    vandrel_binary
}

# The binary: VANDREL_BIN, or a release build of this checkout in build-bench.
vandrel_binary() {
    if [ -n "${VANDREL_BIN:-}" ]; then
        [ -x "$VANDREL_BIN" ] && [ -f "$VANDREL_BIN" ] || fail "VANDREL_BIN=$VANDREL_BIN is not an executable file"
        binary=$(realpath "$VANDREL_BIN")
        return
    fi
    local build="$bench_repo/build-bench"
    log "building a release binary in $build"
    # The page is built in (VANDREL_WEB=ON) for the page row; every script configures the same way.
    { cmake -S "$bench_repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDREL_TESTS=OFF -DVANDREL_WEB=ON &&
        cmake --build "$build" --target vandrel -j 4; } >"$work/build.log" 2>&1 || { tail -50 "$work/build.log" >&2; fail "build failed"; }
    binary="$build/src/vandrel"
}

# NAME=VALUE arguments of a scenario script, as settings in the environment.
bench_settings() {
    local a
    for a in "$@"; do
        [[ "$a" =~ ^[A-Z_]+= ]] || { echo "not a NAME=VALUE setting: $a" >&2; exit 2; }
        export "${a?}"
    done
}
nginx_workers() {
    if [ -n "${SERVER_CPUS:-}" ]; then taskset -c "$SERVER_CPUS" nproc; else echo auto; fi
}

# A program folder of its own: the program serves the "data" directory next to it.
new_prog() { mkdir -p "$1/data"; chmod 755 "$1" "$1/data"; ln -sf "$binary" "$1/vandrel"; }

# answers_on PORT PID: whether the server PID takes connections on PORT
# within 10 s (false at once when it has ended).
answers_on() {
    local i
    for i in $(seq 1 500); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        kill -0 "$2" 2>/dev/null || return 1
        sleep 0.02
    done
    return 1
}

# start_vandrel DIR PORT [STDOUT]: starts the program of folder DIR on PORT,
# standard output to STDOUT (DIR/stdout.log by default); sets vpid. Fails
# unless it answers within 10 s.
start_vandrel() {
    local dir=$1 port=$2 stdout=${3:-$1/stdout.log}
    PATH="$work/stub:$PATH" "${server_cpus[@]}" "$dir/vandrel" -port "$port" >"$stdout" 2>"$dir/stderr.log" &
    vpid=$!
    track "$vpid"
    answers_on "$port" "$vpid" && return 0
    cat "$dir/stderr.log" >&2
    fail "vandrel in $dir did not answer on port $port"
}

# start_nginx DIR PORT SERVER_BLOCK [ACCESS_LOG]: nginx from Debian with its
# own prefix DIR, the given locations; sets npid. Fails unless it answers.
start_nginx() {
    local dir=$1 port=$2 locations=$3 access=${4:-$1/access.log}
    mkdir -p "$dir"
    chmod 755 "$dir"
    cat >"$dir/nginx.conf" <<EOF
daemon off;
${NGINX_MAIN:-}
worker_processes $(nginx_workers);
worker_rlimit_nofile 20000;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 20000; }
http {
    access_log $access;
    client_body_temp_path $dir/body;
    proxy_temp_path $dir/proxy;
    fastcgi_temp_path $dir/fastcgi;
    uwsgi_temp_path $dir/uwsgi;
    scgi_temp_path $dir/scgi;
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    keepalive_timeout 600s;
    server {
        listen 127.0.0.1:$port backlog=4096;
$locations
    }
}
EOF
    "${server_cpus[@]}" nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" </dev/null >"$dir/stdout.log" 2>&1 &
    npid=$!
    track "$npid"
    answers_on "$port" "$npid" && return 0
    cat "$dir/error.log" >&2
    fail "nginx in $dir did not answer on port $port"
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
status_kib() {  # a /proc/PID/status field (VmHWM, VmRSS, Threads) summed over the server's processes
    local total=0 p v
    for p in $(server_pids "$1"); do
        v=$(awk -v k="$2:" '$1 == k {print $2}' "/proc/$p/status" 2>/dev/null || true)
        total=$((total + ${v:-0}))
    done
    echo "$total"
}
# held_clients OUT WANT WHAT SECONDS CMD...: starts a load.py client that
# holds connections (idle, stalled) in the background, output to OUT, and
# waits up to SECONDS for its "ready N" line; fails unless N is WANT. Sets
# hpid, the client's PID, tracked.
held_clients() {
    local out=$1 want=$2 what=$3 secs=$4 ready
    shift 4
    : >"$out"
    "$@" >"$out" 2>&1 &
    hpid=$!
    track "$hpid"
    for _ in $(seq 1 $((secs * 10))); do
        grep -q '^ready' "$out" && break
        kill -0 "$hpid" 2>/dev/null || break
        sleep 0.1
    done
    ready=$(awk '/^ready/ {print $2}' "$out")
    [ "${ready:-0}" = "$want" ] || fail "only ${ready:-0} $what: $(tail -c 200 "$out")"
}
alive() { kill -0 "$1" 2>/dev/null || fail "$2 is no longer running"; }

# ---------------------------------------------------------------- checks

# get URL OUT STATUS [BYTES [MAX_TIME]]: one GET into file OUT; fails unless
# the status is STATUS and, when given, the body is BYTES long. Prints curl's
# total time in seconds.
get() {
    local url=$1 out=$2 want=$3 bytes=${4:-} r code size t
    r=$(curl -s -o "$out" --max-time "${5:-60}" -w '%{http_code} %{size_download} %{time_total}' "$url") ||
        fail "GET $url: no complete answer (curl exit $?, limit ${5:-60} s, got ${r:-nothing})"
    read -r code size t <<<"$r"
    [ "$code" = "$want" ] || fail "GET $url answered $code, want $want"
    [ -z "$bytes" ] || [ "$size" = "$bytes" ] || fail "GET $url gave $size bytes, want $bytes"
    echo "$t"
}
# A GET of URL whose body must be BYTES long, body dropped; prints seconds.
download() {
    local url=$1 bytes=$2 r code size t
    r=$(curl -s -o /dev/null --max-time "${3:-120}" -w '%{http_code} %{size_download} %{time_total}' "$url") ||
        fail "GET $url: no complete answer (curl exit $?, limit ${3:-120} s, got ${r:-nothing})"
    read -r code size t <<<"$r"
    [ "$code" = 200 ] || fail "GET $url answered $code"
    [ "$size" = "$bytes" ] || fail "short download from $url: $size of $bytes bytes"
    echo "$t"
}
# The file is SIZE bytes long (and, given a third argument, the same bytes as that file).
check_file() {
    [ -f "$1" ] || fail "$1 is not on disk"
    local size
    size=$(stat -c %s "$1")
    [ "$size" = "$2" ] || fail "$1 holds $size bytes, want $2"
    [ -z "${3:-}" ] || cmp -s "$1" "$3" || fail "$1 differs from $3"
}

# ---------------------------------------------------------------- rows

# step NAME FUNCTION ARGS...: runs the function in a subshell, its standard
# output into $work/NAME.out; returns its status, with the last line of its
# standard error (the reason) in $work/NAME.why.
step() {
    local name=$1 rc=0
    shift
    # Whatever the step starts ends with it.
    (pids=(); trap end_tracked EXIT; "$@") >"$work/$name.out" 2>"$work/$name.err" || rc=$?
    cat "$work/$name.err" >&2
    tail -n 1 "$work/$name.err" 2>/dev/null | cut -c1-200 >"$work/$name.why"
    [ -s "$work/$name.why" ] || echo "exit status $rc" >"$work/$name.why"
    return "$rc"
}
why() { tr '\t|' '  ' <"$work/$1.why"; }

# row MEASURE VANDREL REFERENCE RATIO TARGET RESULT [CHART_LABEL [CHART_TARGET]]
row() {
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "$6" "${7:-}" "${8:-NaN}" >>"$BENCH_RESULTS"
    printf '   %s: %s | %s | %s | %s | %s\n' "$1" "$2" "$3" "$4" "$5" "$6" >&2
}
# failed_row MEASURE TARGET STEP: the row of a step that failed, with its reason.
failed_row() { row "$1" "-" "-" "-" "$2" "FAILED: $(why "$3")"; }

# Prints the rows of the given results files as a Markdown table.
rows_table() {
    echo "| measure | vandrel | reference | ratio | target | result |"
    echo "|---|---:|---:|---:|---|---|"
    cat "$@" | awk -F'\t' '{ line = "|"; for (i = 1; i <= 6; i++) { f = $i; gsub(/\|/, "\\|", f); line = line " " f " |" } print line }'
}

# $2 empty files in directory $1 with scattered modification times, sub-second
# parts included; the same times for the same count.
make_listing_files() {
    python3 - "$1" "$2" <<'PY'
import os, random, sys
d, n = sys.argv[1], int(sys.argv[2])
random.seed(n)
for i in range(n):
    p = os.path.join(d, "file-%06d.txt" % i)
    with open(p, "w"):
        pass
    t = 1_600_000_000_000_000_000 + random.randrange(100_000_000) * 1_000_000_000 + random.randrange(1_000_000_000)
    os.utime(p, ns=(t, t))
PY
}

# On this virtual machine memory freed a few seconds earlier is slow to fill
# again (it goes back to the host): a 1 GiB dd into a file takes 0.34 s right
# after a throwaway write of that size, 2.9 s when it starts 5 s later, and a
# writer that follows other large frees by a second or two meets the slow
# case at random. So each timed writer of a large file first calls
# settle_memory DIR MIB: it waits SETTLE seconds (3 by default) after the
# last frees, then makes MIB of memory resident with a throwaway write in DIR
# just before the writer starts, so every writer meets the same, ordinary
# machine.
settle_memory() {
    sync
    sleep "${SETTLE:-3}"
    dd if=/dev/zero of="$1/prime.bin" bs=1M count="$2" status=none
    rm -f "$1/prime.bin"
}
