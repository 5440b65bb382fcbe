#!/usr/bin/env bash
# Time from exec to the port answering, median of several runs, next to the
# same measurement for nginx from Debian started the same way.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
. "$ROOT/bench/lib.sh"
RUNS=${RUNS:-15}

cmake -S "$ROOT" -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDREL_TESTS=OFF >/dev/null
cmake --build build-bench --target vandrel >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin" "$work/app"
no_browser "$work/bin"
ln -s "$ROOT/build-bench/src/vandrel" "$work/app/vandrel"


# Milliseconds from starting "$@" until 127.0.0.1:$port accepts a connection.
measure() {
    local port=$1
    shift
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 &
    local pid=$!
    pids+=("$pid")
    until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do :; done
    t1=$(date +%s%N)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo $(((t1 - t0) / 1000))
}


n=()
v=()
for _ in $(seq "$RUNS"); do
    port=$(free_port)
    v+=("$(PATH="$work/bin:$PATH" measure "$port" "$work/app/vandrel" -port "$port" 2>/dev/null)")
done
if command -v nginx >/dev/null; then
    for _ in $(seq "$RUNS"); do
        port=$(free_port)
        mkdir -p "$work/ng"
        cat >"$work/ng/nginx.conf" <<CONF
daemon off; master_process off; pid $work/ng/pid; error_log $work/ng/err.log;
events {} http { access_log off; server { listen 127.0.0.1:$port; root $work/app; } }
CONF
        n+=("$(measure "$port" nginx -p "$work/ng" -c "$work/ng/nginx.conf" 2>/dev/null)")
    done
fi
vm=$(printf '%s\n' "${v[@]}" | median)
printf 'start-up, exec to port answering (median of %d): vandrel %.1f ms' "$RUNS" "$(awk "BEGIN{print $vm/1000}")"
if [ ${#n[@]} -gt 0 ]; then
    nm=$(printf '%s\n' "${n[@]}" | median)
    printf ', nginx %.1f ms, ratio %.2f' "$(awk "BEGIN{print $nm/1000}")" "$(awk "BEGIN{print $vm/$nm}")"
fi
echo
