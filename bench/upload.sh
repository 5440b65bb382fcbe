#!/usr/bin/env bash
# A 1 GiB multipart upload with curl, median of several runs, against two
# references: the same curl sending the same file to an nginx location that
# reads and discards the body (the wire), and cp of the file into the data
# directory (the disk). Prints the ratio against the slower reference, the
# ratio against nginx receiving and saving the same file from a PUT (the same
# work without the form), the ratio against dd writing the same bytes into the
# data directory with conv=fsync (the same durable write without the network),
# the ratio against the slower of nginx discarding and dd (the target), and
# the server's peak resident memory.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
. "$ROOT/bench/lib.sh"
RUNS=${RUNS:-3}
SIZE_MIB=${SIZE_MIB:-1024}

cmake -S "$ROOT" -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDREL_TESTS=OFF >/dev/null
cmake --build build-bench --target vandrel -j 2 >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin" "$work/app/data" "$work/ng" "$work/ngput"
no_browser "$work/bin"
cp build-bench/src/vandrel "$work/app/vandrel"


src="$work/big.bin"
head -c "$((SIZE_MIB << 20))" /dev/urandom >"$src"

vport=$(free_port)
PATH="$work/bin:$PATH" "$work/app/vandrel" -port "$vport" >"$work/vandrel.out" 2>&1 &
vpid=$!
pids+=("$vpid")

nport=$(free_port)
cat >"$work/ng/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/ng/nginx.pid;
error_log $work/ng/error.log;
events {}
http {
    access_log off;
    client_body_temp_path $work/ng/body;
    proxy_temp_path $work/ng/proxy;
    fastcgi_temp_path $work/ng/fastcgi;
    uwsgi_temp_path $work/ng/uwsgi;
    scgi_temp_path $work/ng/scgi;
    server {
        listen 127.0.0.1:$nport;
        # Answers at once and reads the rest of the body into a small buffer
        # that it drops; curl still sends every byte before it is done.
        location / {
            client_max_body_size 0;
            return 200 "discarded\n";
        }
        # Saves the body through a temporary file renamed into place.
        location /put/ {
            alias $work/ngput/;
            dav_methods PUT;
            client_max_body_size 0;
            client_body_buffer_size 1m;
        }
    }
}
CONF
nginx -p "$work/ng" -c "$work/ng/nginx.conf" &
npid=$!
pids+=("$npid")
wait_port "$vport"
wait_port "$nport"

# Seconds (as microseconds) of one curl upload; fails unless every byte went.
upload() {
    local url=$1 t0 t1 sent
    t0=$(now_us)
    sent=$(curl -sf -o "$work/answer" -w '%{size_upload}' -F "file=@$src;filename=big.bin" "$url")
    t1=$(now_us)
    [ "${sent%.*}" -ge "$((SIZE_MIB << 20))" ] || { echo "only $sent bytes sent to $url" >&2; exit 1; }
    echo $((t1 - t0))
}

cat "$src" >/dev/null  # cached, so no run pays for the first read
# Each timed writer starts from the same state (see settle_memory in lib.sh).
fresh_writer() {
    rm -f "$work/app/data/big.bin" "$work/ngput/big.bin" "$work/app/data/dd.bin"
    settle_memory "$work" "$((SIZE_MIB + 64))"
}
put() {
    local t0 t1 code
    t0=$(now_us)
    code=$(curl -s -o /dev/null -w '%{http_code}' -T "$src" "http://127.0.0.1:$nport/put/big.bin")
    t1=$(now_us)
    [ "$code" = 201 ] || [ "$code" = 204 ] || { echo "PUT to nginx answered $code" >&2; exit 1; }
    echo $((t1 - t0))
}
v=()
n=()
c=()
p=()
d=()
for _ in $(seq "$RUNS"); do
    # Every writer starts from the same state: a new file in a synced directory.
    fresh_writer
    v+=("$(upload "http://127.0.0.1:$vport/api/uploadFile")")
    grep -q 'upload success' "$work/answer" || { cat "$work/answer" >&2; exit 1; }
    sync
    cmp -s "$src" "$work/app/data/big.bin" || { echo "the uploaded file differs from the source" >&2; exit 1; }
    n+=("$(upload "http://127.0.0.1:$nport/discard")")
    fresh_writer
    p+=("$(put)")
    sync
    fresh_writer
    t0=$(now_us)
    cp "$src" "$work/app/data/copy.bin"
    t1=$(now_us)
    c+=($((t1 - t0)))
    rm -f "$work/app/data/copy.bin"
    fresh_writer
    t0=$(now_us)
    dd if="$src" of="$work/app/data/dd.bin" bs=1M conv=fsync status=none
    t1=$(now_us)
    d+=($((t1 - t0)))
    rm -f "$work/app/data/dd.bin"
done
leftover=$(find "$work/app/data" -mindepth 1 -name '.vandrel-upload-*' | wc -l)
rss=$(awk '/VmHWM/ {print $2}' "/proc/$vpid/status")

vm=$(printf '%s\n' "${v[@]}" | median)
nm=$(printf '%s\n' "${n[@]}" | median)
cm=$(printf '%s\n' "${c[@]}" | median)
pm=$(printf '%s\n' "${p[@]}" | median)
dm=$(printf '%s\n' "${d[@]}" | median)
echo "runs (us): vandrel ${v[*]}; discard ${n[*]}; cp ${c[*]}; PUT ${p[*]}; dd conv=fsync ${d[*]}"
slower=$(awk "BEGIN { print ($nm > $cm) ? $nm : $cm }")
ms() { awk "BEGIN{printf \"%.0f\", $1/1000}"; }
mibs() { awk "BEGIN{printf \"%.0f\", $SIZE_MIB/($1/1000000)}"; }
printf 'upload of %d MiB (median of %d): vandrel %s ms (%s MiB/s), curl to nginx discarding %s ms (%s MiB/s), cp %s ms\n' \
    "$SIZE_MIB" "$RUNS" "$(ms "$vm")" "$(mibs "$vm")" "$(ms "$nm")" "$(mibs "$nm")" "$(ms "$cm")"
printf 'ratio against the slower reference: %.2f; against nginx saving a PUT (%s ms): %.2f; server peak RSS %d MiB; staged files left: %d\n' \
    "$(awk "BEGIN{print $vm/$slower}")" "$(ms "$pm")" "$(awk "BEGIN{print $vm/$pm}")" "$((rss / 1024))" "$leftover"
printf 'ratio against dd of the same bytes into the data directory, bs=1M conv=fsync (%s ms): %.2f (target <= 1.20)\n' \
    "$(ms "$dm")" "$(awk "BEGIN{print $vm/$dm}")"
durable=$(awk "BEGIN { print ($nm > $dm) ? $nm : $dm }")
printf 'ratio against the slower of nginx discarding and dd conv=fsync (%s ms): %.2f (target <= 1.25)\n' \
    "$(ms "$durable")" "$(awk "BEGIN{print $vm/$durable}")"
