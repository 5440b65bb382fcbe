#!/usr/bin/env bash
# Uploads on loopback. A 1 GiB multipart upload (median of UPLOAD_RUNS, 5)
# against the slower of curl sending the same form to an nginx location that
# reads and drops the body and cp of the file into the data directory;
# against nginx saving the same file from a PUT; against dd of the same bytes
# into the data directory with conv=fsync (the durable write without the
# network); and against the slower of nginx discarding and dd. Then 2,000
# uploads of 4 KiB from 16 clients (BATCHES of them in each of RUNS runs)
# against a C program making the same promise with no HTTP. Every upload must
# be answered "upload success" with every byte sent and land on disk byte for
# byte; every PUT answered 201 or 204 with the file saved whole.
#
#   bench/upload.sh [NAME=VALUE ...]   RUNS UPLOAD_RUNS SETTLE SERVER_CPUS VANDREL_BIN
set -uo pipefail
. "$(dirname "$0")/lib.sh"
bench_settings "$@"
bench_init upload
UPLOAD_RUNS=${UPLOAD_RUNS:-5}
export SETTLE=${SETTLE:-3}
SMALL_UPLOADS=2000
UPLOAD_CLIENTS=16
BATCHES=3
where=""; [ -n "${SERVER_CPUS:-}" ] && where=", servers on CPUs $SERVER_CPUS"

prog="$work/prog"
data="$prog/data"
new_prog "$prog"
src="$work/big.bin"
dd if=/dev/urandom of="$src" bs=1M count=1024 status=none
cat "$src" >/dev/null  # cached, so no run pays for the first read
big_bytes=$(stat -c %s "$src")
mkdir -p "$work/ngput"
chmod 777 "$work/ngput"  # where nginx's workers save PUT uploads

vport=$(free_port)
start_vandrel "$prog" "$vport"
nport=$(free_port)
start_nginx "$work/nginx" "$nport" "
        # Saves the body under the name, through a temporary file renamed into place.
        location /put/ {
            alias $work/ngput/;
            dav_methods PUT;
            client_max_body_size 0;
            client_body_buffer_size 1m;
        }
        # Reads every byte of the body and drops it.
        location = /api/uploadFile {
            client_max_body_size 0;
            default_type application/json;
            return 200 '{\"msg\":\"upload success\"}';
        }"

# Seconds of one multipart upload of the big file to PORT; checks the answer
# and that every byte went.
big_upload() {
    local port=$1 t0 t1 r
    t0=$(now_ns)
    r=$(curl -s -o "$work/answer" --max-time 120 -w '%{http_code} %{size_upload}' -F "file=@$src;filename=up-big.bin" "http://127.0.0.1:$port/api/uploadFile") ||
        fail "upload to port $port: no answer within 120 s (curl exit $?)"
    t1=$(now_ns)
    [ "${r% *}" = 200 ] || fail "upload to port $port answered ${r% *}: $(head -c 200 "$work/answer")"
    [ "${r#* }" -ge "$big_bytes" ] || fail "only ${r#* } bytes sent to port $port"
    grep -q 'upload success' "$work/answer" || fail "upload to port $port answered: $(head -c 200 "$work/answer")"
    calc "($t1 - $t0) / 1e9"
}
# Each timed writer starts from the same state (see settle_memory in lib.sh).
fresh_writer() { rm -f "$data/up-big.bin" "$work/ngput/up-big.bin" "$data/dd.bin"; settle_memory "$work" 1100; }

one_run() {
    local v n p c d t0 t1 code
    fresh_writer
    v=$(big_upload "$vport") || exit 1
    sync
    check_file "$data/up-big.bin" "$big_bytes" "$src"
    n=$(big_upload "$nport") || exit 1
    fresh_writer
    t0=$(now_ns)
    code=$(curl -s -o /dev/null --max-time 120 -w '%{http_code}' -T "$src" "http://127.0.0.1:$nport/put/up-big.bin") || fail "PUT to nginx: no answer"
    t1=$(now_ns)
    [ "$code" = 201 ] || [ "$code" = 204 ] || fail "PUT to nginx answered $code"
    p=$(calc "($t1 - $t0) / 1e9")
    sync
    check_file "$work/ngput/up-big.bin" "$big_bytes" "$src"
    fresh_writer
    t0=$(now_ns); cp "$src" "$data/copy.bin"; t1=$(now_ns)
    c=$(calc "($t1 - $t0) / 1e9")
    rm -f "$data/copy.bin"
    # The durable write of the same bytes: data on disk before dd ends.
    fresh_writer
    t0=$(now_ns); dd if="$src" of="$data/dd.bin" bs=1M conv=fsync status=none; t1=$(now_ns)
    d=$(calc "($t1 - $t0) / 1e9")
    check_file "$data/dd.bin" "$big_bytes"
    rm -f "$data/dd.bin" "$data/up-big.bin" "$work/ngput/up-big.bin"
    echo "$v $n $c $p $d"
    printf '   vandrel %.2f s, curl to nginx discarding %.2f s, cp %.2f s, nginx saving a PUT %.2f s, dd conv=fsync %.2f s\n' "$v" "$n" "$c" "$p" "$d" >&2
}

big="upload 1 GiB multipart, median of $UPLOAD_RUNS"
: >"$work/big-runs"
ok=1
for run in $(seq 1 "$UPLOAD_RUNS"); do
    log "upload: 1 GiB, run $run of $UPLOAD_RUNS"
    if step "big-$run" one_run; then cat "$work/big-$run.out" >>"$work/big-runs"; else ok=0; break; fi
done
if [ $ok = 0 ]; then
    for what in "vs slower of nginx discard / cp" "vs nginx saving a PUT" "vs dd conv=fsync" "vs slower of nginx discard / dd conv=fsync"; do
        failed_row "$big ($what$where)" "-" "big-$run"
    done
else
    col() { awk -v c="$1" '{print $c}' "$work/big-runs" | median; }
    mv_=$(col 1); mn=$(col 2); mc=$(col 3); mp=$(col 4); md=$(col 5)
    if awk "BEGIN { exit !($mn >= $mc) }"; then slow=$mn; slow_name="nginx discard"; else slow=$mc; slow_name="cp"; fi
    r=$(ratio "$mv_" "$slow")
    row "$big (vs slower of nginx discard $(printf '%.2f' "$mn") s / cp $(printf '%.2f' "$mc") s$where)" \
        "$(printf '%.2f' "$mv_") s" "$(printf '%.2f' "$slow") s ($slow_name)" "$r" "<= 1.30" "$(judge "$r" le 1.3)" 1GiB-up 1.3
    r=$(ratio "$mv_" "$mp")
    row "upload 1 GiB, median of $UPLOAD_RUNS (vs nginx receiving and saving the same file from a PUT$where)" \
        "$(printf '%.2f' "$mv_") s" "$(printf '%.2f' "$mp") s" "$r" "-" "-" 1GiB-up-PUT
    r=$(ratio "$mv_" "$md")
    spread=$(awk '$5 > 0 { x = $1 / $5; if (NR == 1 || x < lo) lo = x; if (NR == 1 || x > hi) hi = x } END { printf "%.2f-%.2f", lo, hi }' "$work/big-runs")
    row "$big (vs dd of the same bytes into the data directory, bs=1M conv=fsync$where; runs $spread)" \
        "$(printf '%.2f' "$mv_") s" "$(printf '%.2f' "$md") s" "$r" "<= 1.20" "$(judge "$r" le 1.2)" 1GiB-up-fsync 1.2
    if awk "BEGIN { exit !($mn >= $md) }"; then slow=$mn; slow_name="nginx discard"; else slow=$md; slow_name="dd conv=fsync"; fi
    r=$(ratio "$mv_" "$slow")
    row "$big (vs slower of nginx discard / dd conv=fsync$where)" \
        "$(printf '%.2f' "$mv_") s" "$(printf '%.2f' "$slow") s ($slow_name)" "$r" "<= 1.25" "$(judge "$r" le 1.25)" 1GiB-up-durable 1.25
fi
[ "${SKIP_SMALL:-0}" = 1 ] && exit 0

log "upload: $SMALL_UPLOADS x 4 KiB from $UPLOAD_CLIENTS clients, $BATCHES batches in each of $RUNS runs, against a C program"
cc -O2 -pthread -o "$work/durable_writes" "$bench_repo/bench/durable_writes.c" || fail "cannot build durable_writes.c"
mkdir -p "$work/cdurable"
small_batch() {  # prints "vandrel_rate c_rate"; every upload answered and on disk byte for byte
    local prefix=$1 j rate crate
    j=$(timeout 300 python3 "$load" uploads "$vport" "$SMALL_UPLOADS" "$UPLOAD_CLIENTS" 4096 "$prefix") || fail "uploads to vandrel failed: ${j:0:300}"
    rate=$(python3 -c 'import json,sys; print(round(json.loads(sys.argv[1])["rate"]))' "$j")
    python3 "$load" verify "$data" "$SMALL_UPLOADS" 4096 "$prefix" >&2 || fail "the uploads are not on disk as sent"
    rm -f "$data/$prefix"*
    # The same files, the same promise, from as many threads, on the same disk.
    crate=$(timeout 300 "$work/durable_writes" "$work/cdurable" "$SMALL_UPLOADS" "$UPLOAD_CLIENTS" 4096 "c-$prefix") || fail "durable_writes failed"
    rm -f "$work/cdurable/"*
    echo "$rate $crate"
}
label="$SMALL_UPLOADS uploads of 4 KiB, $UPLOAD_CLIENTS clients, median of $((RUNS * BATCHES)) batches (vs a C program: temporary name, fdatasync, rename, fsync of the directory; every file checked on disk$where)"
: >"$work/small-runs"
for run in $(seq 1 "$RUNS"); do
    for batch in $(seq 1 "$BATCHES"); do
        if step "small-$run-$batch" small_batch "vandrel-r$run-b$batch-"; then
            cat "$work/small-$run-$batch.out" >>"$work/small-runs"
        else
            failed_row "$label" ">= 0.75" "small-$run-$batch"
            exit 0
        fi
    done
done
msv=$(awk '{print $1}' "$work/small-runs" | median); msc=$(awk '{print $2}' "$work/small-runs" | median)
r=$(ratio "$msv" "$msc")
row "$label" "$(printf '%.0f' "$msv") /s" "$(printf '%.0f' "$msc") /s" "$r" ">= 0.75" "$(judge "$r" ge 0.75)" 4KiB-uploads 0.75
