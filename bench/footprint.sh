#!/usr/bin/env bash
# The program's footprint against the machine's size: address space
# (VmSize), resident memory (VmRSS) and threads idle, under 400 uploads
# stalled past their first piece (100 KiB each, so each has had a worker and
# holds a staged file), and after they have gone, under a 1,200 MiB
# address-space cap; once on 2 processors (taskset 0,1) and once on all of
# this machine's. A fresh listing and a fresh upload must be answered 200
# under the crowd and after it, else the row has failed.
#
#   bench/footprint.sh [NAME=VALUE ...]   VANDREL_BIN
set -uo pipefail
. "$(dirname "$0")/lib.sh"
bench_settings "$@"
bench_init footprint
CROWD=400
CAP=$((1200 << 20))
ulimit -n 20000 || fail "cannot raise the open-file limit to 20000"
command -v prlimit >/dev/null || fail "prlimit is missing (util-linux)"
listing="/api/getPageListFile?pageIndex=1&pageSize=10&key="

# Prints "size rss threads" (KiB, KiB, count) of server $1.
facts() { echo "$(status_kib "$1" VmSize) $(status_kib "$1" VmRSS) $(status_kib "$1" Threads)"; }

# fresh PORT WHEN: a fresh listing and a fresh upload, each 200.
fresh() {
    timeout 120 python3 "$load" fresh "$1" 3 "$listing" /api/uploadFile >/dev/null 2>"$work/fresh.err" ||
        fail "fresh requests $2: $(tail -c 200 "$work/fresh.err")"
}

# one CPUS: prints "idle_size idle_rss idle_thr crowd_size ... after_size ...".
one() {
    local cpus=$1 prog="$work/prog-$1" port out="$work/stall-$1" spid idle crowd after
    new_prog "$prog"
    port=$(free_port)
    server_cpus=(prlimit --as="$CAP" --)
    [ "$cpus" = all ] || server_cpus+=(taskset -c "$cpus")
    start_vandrel "$prog" "$port"
    fresh "$port" "before the crowd"
    idle=$(facts "$vpid")
    held_clients "$out" "$CROWD" "stalled uploads" 60 python3 "$load" stall "$port" "$CROWD" upload 120 $((100 << 10))
    spid=$hpid
    sleep 2  # every stalled body's first piece has reached its worker
    fresh "$port" "with $CROWD stalled uploads"
    crowd=$(facts "$vpid")
    stop "$spid"
    sleep 2  # the closed connections leave the server
    fresh "$port" "after the crowd left"
    after=$(facts "$vpid")
    alive "$vpid" vandrel
    stop "$vpid"
    echo "$idle $crowd $after"
}

# row_of CPUS LABEL
row_of() {
    local tag=$1 label=$2 is ir it cs cr ct as ar at
    read -r is ir it cs cr ct as ar at <"$work/$tag.out"
    row "address space / resident memory / threads, idle, with $CROWD stalled uploads, after ($label, cap 1,200 MiB)" \
        "$(mib "$is")/$(mib "$ir") MiB $it thr; $(mib "$cs")/$(mib "$cr") MiB $ct thr; $(mib "$as")/$(mib "$ar") MiB $at thr" \
        "-" "-" "fresh requests 200" "ok"
}

log "footprint: $CROWD uploads stalled after 100 KiB under a 1,200 MiB address-space cap"
if step two one 0,1; then row_of two "2 processors"; else failed_row "footprint with $CROWD stalled uploads (2 processors)" "fresh requests 200" two; fi
if step all one all; then row_of all "all $(nproc) processors"; else failed_row "footprint with $CROWD stalled uploads (all $(nproc) processors)" "fresh requests 200" all; fi
