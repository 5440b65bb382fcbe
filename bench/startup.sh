#!/usr/bin/env bash
# Time from exec to the port answering, median of RUNS x 5 starts, next to
# nginx from Debian started the same way; each started server must answer
# GET / with 200 before its time counts.
#
#   bench/startup.sh [NAME=VALUE ...]   RUNS SERVER_CPUS VANDREL_BIN
set -uo pipefail
. "$(dirname "$0")/lib.sh"
bench_settings "$@"
bench_init startup
n=$((RUNS * 5))
sp="$work/startup"
new_prog "$sp"
mkdir -p "$work/ngroot" "$work/ng"
echo '<!doctype html><title>start-up</title>' >"$work/ngroot/index.html"
chmod -R 755 "$work/ngroot"

log "start-up: $n starts of each"
vport=$(free_port)
step sv env PATH="$work/stub:$PATH" "${server_cpus[@]}" timeout 300 python3 "$load" startup "$vport" "$n" -- "$sp/vandrel" -port "$vport"
sv=$?
nport=$(free_port)
cat >"$work/ng/nginx.conf" <<CONF
daemon off;
worker_processes $(nginx_workers);
pid $work/ng/nginx.pid;
error_log $work/ng/error.log;
events {}
http { access_log $work/ng/access.log; server { listen 127.0.0.1:$nport; root $work/ngroot; } }
CONF
step sn "${server_cpus[@]}" timeout 300 python3 "$load" startup "$nport" "$n" -- nginx -p "$work/ng" -e "$work/ng/error.log" -c "$work/ng/nginx.conf"
sn=$?
label="start-up, exec to port answering, median of $n (vs nginx)"
if [ $sv = 0 ] && [ $sn = 0 ]; then
    v=$(cat "$work/sv.out"); g=$(cat "$work/sn.out")
    row "$label" "$(printf '%.1f' "$v") ms" "$(printf '%.1f' "$g") ms" "$(ratio "$v" "$g")" "-" "-" start-up
else
    failed_row "$label" "-" "$([ $sv = 0 ] && echo sn || echo sv)"
fi
