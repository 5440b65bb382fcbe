#!/usr/bin/env bash
# Every benchmark in one run: calls each scenario script below in turn, each
# bounded in time, and builds one table and the chart docs/bench.png from the
# rows they write. Each scenario starts its own servers, checks every answer
# before a figure counts and writes its rows to bench/out/NN-NAME.tsv; a
# check that fails or a server that stops answering is a FAILED row, and a
# scenario that ends early or runs out of time is one too. The run goes on.
#
#   bench/run-all.sh                          # RUNS=3 UPLOAD_RUNS=5 WRK_SECONDS=5 PAGE_RUNS=5 PROBES=200
#   bench/run-all.sh RUNS=1                   # settings as arguments or in the environment
#   bench/run-all.sh ONLY="download upload"   # some scenarios only
#   bench/run-all.sh SERVER_CPUS=0,1          # servers on those processors (taskset), clients anywhere
#   VANDREL_BIN=/path/to/vandrel bench/run-all.sh   # measure that binary
#
# Writes bench/out/results.md and docs/bench.png. Builds a release binary
# with the page into build-bench unless VANDREL_BIN names one. The rows are
# described in docs/benchmarks.md.
set -uo pipefail

scenarios="download upload connections stalled listing startup page memory footprint slow-disk huge-folder neighbours console"
settings="RUNS UPLOAD_RUNS SETTLE WRK_SECONDS WRK_CONNECTIONS PAGE_RUNS PROBES PROBES_CONSOLE SERVER_CPUS ONLY VANDREL_BIN VANDREL_DIST"
usage="usage: $0 [NAME=VALUE ...], NAME one of: $settings; ONLY from: $scenarios"
for arg in "$@"; do
    name=${arg%%=*}
    if [ "$name" != "$arg" ] && [[ " $settings " == *" $name "* ]]; then
        export "${arg?}"
    elif [ "$arg" = -h ] || [ "$arg" = --help ]; then
        echo "$usage"
        exit 0
    else
        echo "$usage" >&2
        exit 2
    fi
done
export RUNS=${RUNS:-3}
ONLY=${ONLY:-$scenarios}
for s in $ONLY; do [[ " $scenarios " == *" $s "* ]] || { echo "$usage" >&2; exit 2; }; done

repo=$(cd "$(dirname "$0")/.." && pwd)
out="$repo/bench/out"
started=$(date +%s)
# The machine may be shared: the table says how busy it was when the run began.
load_at_start=$(cut -d' ' -f1 /proc/loadavg)
log() { printf '== %s  [%ds]\n' "$*" $(($(date +%s) - started)); }

for tool in cmake ninja npm node curl wrk nginx python3 gnuplot cc taskset timeout; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool (apt-get install it; gnuplot: gnuplot-nox)" >&2; exit 1; }
done
mkdir -p "$out" "$repo/docs"
rm -f "$out"/[0-9][0-9]-*.tsv "$out"/[0-9][0-9]-*.log

if [ -z "${VANDREL_BIN:-}" ]; then
    log "building a release binary with the page in $repo/build-bench"
    { cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDREL_TESTS=OFF -DVANDREL_WEB=ON &&
        cmake --build "$repo/build-bench" --target vandrel -j 4; } >"$out/build.log" 2>&1 || { tail -50 "$out/build.log" >&2; exit 1; }
    VANDREL_BIN="$repo/build-bench/src/vandrel"
fi
VANDREL_BIN=$(realpath "$VANDREL_BIN")
export VANDREL_BIN
log "measuring $VANDREL_BIN"

# Upper bounds on each scenario's time, in seconds, for RUNS=3; scaled with RUNS.
declare -A limit=([download]=600 [upload]=900 [connections]=600 [stalled]=600 [listing]=600 [startup]=300
    [page]=900 [memory]=600 [footprint]=300 [slow-disk]=600 [huge-folder]=600 [neighbours]=300 [console]=300)
i=0
for s in $scenarios; do
    [[ " $ONLY " == *" $s "* ]] || continue
    i=$((i + 1))
    tag=$(printf '%02d-%s' "$i" "$s")
    case $s in
    slow-disk | huge-folder | neighbours | console) cmd=("$repo/bench/probes.sh" "$s") ;;
    *) cmd=("$repo/bench/$s.sh") ;;
    esac
    secs=$((limit[$s] * (RUNS > 3 ? RUNS : 3) / 3))
    log "$s (at most $secs s)"
    t0=$(date +%s)
    BENCH_RESULTS="$out/$tag.tsv" timeout -k 30 "$secs" "${cmd[@]}" 2>&1 | tee "$out/$tag.log"
    rc=${PIPESTATUS[0]}
    if [ "$rc" != 0 ]; then
        if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then why="ran out of its $secs s"; else why="ended with status $rc: $(grep -v '^ *$' "$out/$tag.log" | tail -1 | tr '\t|' '  ' | cut -c1-200)"; fi
        printf '%s\t-\t-\t-\t-\t%s\t\tNaN\n' "scenario $s" "FAILED: $why" >>"$out/$tag.tsv"
    fi
    log "$s took $(($(date +%s) - t0)) s"
done

# ---------------------------------------------------------------- report

. "$repo/bench/lib.sh"
stamp=$(date -u '+%Y-%m-%d %H:%M UTC')
cpu_model=$(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -1)
where=""; [ -n "${SERVER_CPUS:-}" ] && where="; servers on CPUs $SERVER_CPUS (taskset)"
machine="$(nproc) cores, $cpu_model, Linux $(uname -r), load average $load_at_start at the start$where"
took=$(($(date +%s) - started))
cat "$out"/[0-9][0-9]-*.tsv >"$out/rows.tsv"
{
    echo "Run of $stamp on $machine; RUNS=$RUNS; $(basename "$VANDREL_BIN") at $VANDREL_BIN; everything on loopback, clients and servers sharing the cores; the run took $((took / 60)) min $((took % 60)) s."
    echo
    rows_table "$out/rows.tsv"
} >"$out/results.md"

# The chart: every row with a chart label and a ratio; bars end at 4 (the
# label still gives the ratio) so that one far-off row leaves the others readable.
awk -F'\t' '$7 != "" && $4 ~ /^[0-9.]+$/ {
    s = ($6 == "ok") ? 0 : (($6 ~ /^(MISSED|FAILED)/) ? 1 : 2)
    printf "%d \"%s\" %s %d %s %s\n", n++, $7, ($4 > 4 ? 4 : $4), s, $8, $4 }' "$out/rows.tsv" >"$out/chart.dat"
cat >"$out/chart.gp" <<'EOF'
set terminal pngcairo size 1200,600 font "sans,10"
set output outfile
set title heading."\nratio = Vandrel / reference; black bar = target: rates must stay above it, times, CPU and memory below it"
set style fill solid 0.8 border -1
stats datafile using 1 nooutput
set xrange [-0.6:STATS_max + 0.6]
set yrange [0:4.5]
set grid ytics
set xtics rotate by -35
set ylabel "ratio"
set key top right
colour(s) = s == 1 ? 0xd0443a : (s == 0 ? 0x3a9b46 : 0x8a8a8a)
plot datafile using 1:3:(0.6):(colour($4)):xtic(2) with boxes lc rgb variable notitle, \
     "" using 1:3:(sprintf("%.2f", $6)) with labels offset 0,0.8 notitle, \
     "" using 1:5:($1 - 0.4):($1 + 0.4) with xerrorbars pt 0 lw 3 lc rgb "black" title "target ratio (bars: green ok, red missed, grey no target)", \
     1.0 with lines lw 2 dt 2 lc rgb "#444444" title "1.0"
EOF
failed=$(grep -c $'\tFAILED' "$out/rows.tsv")
if [ -s "$out/chart.dat" ]; then
    gnuplot -e "datafile='$out/chart.dat'; outfile='$repo/docs/bench.png'; heading='Vandrel / reference, medians of $RUNS runs ($stamp, $(nproc) cores$where; $failed failed rows)'" "$out/chart.gp" ||
        echo "gnuplot wrote no chart" >&2
fi

echo
cat "$out/results.md"
echo
echo "wrote $out/results.md and $repo/docs/bench.png in $took s; $failed failed rows"
