# Helpers the benchmark scripts share; sourced, not run.

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
ratio() { awk "BEGIN { if ($2 > 0) printf \"%.2f\", $1 / $2; else print \"n/a\" }"; }
# The median of the numbers on standard input, one per line (0 for none).
median() { sort -g | awk '{a[NR]=$1} END {if (NR == 0) print 0; else if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
now_ns() { date +%s%N; }
now_us() { echo $(($(date +%s%N) / 1000)); }

# Waits up to 10 s for 127.0.0.1:$1 to accept a connection.
wait_port() {
    local i
    for i in $(seq 1 500); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.02
    done
    echo "nothing answers on port $1" >&2
    exit 1
}

# An xdg-open in directory $1 that does nothing: no browser during a run.
no_browser() {
    mkdir -p "$1"
    printf '#!/bin/sh\nexit 0\n' >"$1/xdg-open"
    chmod +x "$1/xdg-open"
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
