#!/usr/bin/env bash
# Peak RSS of a fresh server for one 256 MiB and one 1 GiB download and
# upload, RUNS runs (3): flat means the 768 MiB more add less than 15 MiB.
# Every download must bring every byte and every upload land whole on disk.
#
#   bench/memory.sh [NAME=VALUE ...]   RUNS SERVER_CPUS VANDREL_BIN
set -uo pipefail
. "$(dirname "$0")/lib.sh"
bench_settings "$@"
bench_init memory
mkdir -p "$work/src"
dd if=/dev/urandom of="$work/src/1024.bin" bs=1M count=1024 status=none
head -c $((256 << 20)) "$work/src/1024.bin" >"$work/src/256.bin"

# Prints "download_hwm upload_hwm" in KiB for files of $1 MiB.
one_size() {
    local size=$1 src="$work/src/$1.bin" mp="$work/mem-$1" port bytes r
    bytes=$(stat -c %s "$src")
    new_prog "$mp"
    ln "$src" "$mp/data/file.bin"
    port=$(free_port)
    start_vandrel "$mp" "$port"
    download "http://127.0.0.1:$port/data/file.bin" "$bytes" 120 >/dev/null || exit 1
    down=$(status_kib "$vpid" VmHWM)
    stop "$vpid"
    rm -rf "$mp"
    new_prog "$mp"
    port=$(free_port)
    start_vandrel "$mp" "$port"
    r=$(curl -s -o "$work/answer" --max-time 120 -w '%{http_code}' -F "file=@$src;filename=up.bin" "http://127.0.0.1:$port/api/uploadFile") ||
        fail "upload of $size MiB: no answer within 120 s"
    [ "$r" = 200 ] && grep -q 'upload success' "$work/answer" || fail "upload of $size MiB answered $r: $(head -c 200 "$work/answer")"
    check_file "$mp/data/up.bin" "$bytes" "$src"
    up=$(status_kib "$vpid" VmHWM)
    stop "$vpid"
    rm -rf "$mp"
    echo "$down $up"
}

log "memory: peak RSS for 256 MiB and 1 GiB, each on a fresh server, $RUNS runs"
ok=1
for size in 256 1024; do : >"$work/hwm-$size"; done
for run in $(seq 1 "$RUNS"); do
    for size in 256 1024; do
        if step "mem-$size-$run" one_size "$size"; then cat "$work/mem-$size-$run.out" >>"$work/hwm-$size"; else ok=0; failed="mem-$size-$run"; break 2; fi
    done
done
for col in 1 2; do
    what=download; [ $col = 2 ] && what=upload
    label="peak RSS of a fresh server, one $what: 1 GiB (vs 256 MiB)"
    if [ $ok = 0 ]; then failed_row "$label" "flat (+< 15 MiB)" "$failed"; continue; fi
    a=$(awk -v c=$col '{print $c}' "$work/hwm-256" | median); b=$(awk -v c=$col '{print $c}' "$work/hwm-1024" | median)
    res=$(judge "$((b - a))" le $((768 * 1024 / 50)))
    row "$label" "$(mib "$b") MiB" "$(mib "$a") MiB" "$(ratio "$b" "$a")" "flat (+< 15 MiB)" "$res" "mem-$what"
done
