#!/usr/bin/env bash
# Times, in one run on the same generated 24-megapixel photo: our render (the vl4_render
# call alone, through the in-process host; every call starts on fresh memory, as every
# render does), G'MIC's pixelsort step (a peer tool, run as a command), and the
# call-shaped floor: the least a render of our shape spends, after the same set-up as a
# render: (a) one thread turns the 4-byte pixels into 60-byte records in a new grid,
# (b) every core reads and writes each record once, (c) one thread reads the records into
# a fresh 4-byte-per-pixel buffer. Our two sample conversions are timed the same way, so
# each stands beside the floor's pass (a) or (c). Then the memory floor (pass (b) alone on
# memory already written), the time per pixel from 1 to 48 megapixels and the speedup
# from one thread to all. Prints each ratio against its target, met or not met.
#
#   bench/compare.sh [BUILD_DIR]      (default build/ci, built here when missing)
# Environment: RUNS (timed runs per figure, median quoted; default 9), SIZES (default
# "1 6 24 48"), KEEP=1 keeps the images in $WORK (default a temporary directory).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/ci}
runs=${RUNS:-9}
sizes=${SIZES:-1 6 24 48}

if ! command -v gmic >/dev/null; then
  echo "installing gmic (the peer tool)"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends gmic >/dev/null
fi
if [[ ! -x $build/bench/velmora_compare ]]; then
  cmake --preset ci >/dev/null
  cmake --build --preset ci --target velmora_compare
fi
tool=$build/bench/velmora_compare

work=${WORK:-$(mktemp -d)}
mkdir -p "$work"
[[ ${KEEP:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT

value() { sed -n "s/^$1=//p"; }  # a key=value line of velmora_compare's output

for mp in $sizes 24; do
  [[ -f $work/photo-$mp.ppm ]] || "$tool" image "$mp" "$work/photo-$mp.ppm"
done
img=$work/photo-24.ppm

echo "== machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) hardware threads," \
  "$(free -g | awk '/^Mem:/ {print $2}') GB; $(date -u '+%Y-%m-%d %H:%M UTC');" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== 24 MP photo, 8-bit RGBA, default settings; medians of $runs runs"

ours=$("$tool" render "$img" --runs "$runs")
ours_ms=$(value render_ms <<<"$ours")

gmic_s=()
for ((i = 0; i < runs; i++)); do
  t=$(gmic "$img" +luminance +lt[1] 50% tic pixelsort[0] -,x,[1],[2] toc 2>&1 |
    sed -n 's/.*Elapsed time: \([0-9.]*\) s.*/\1/p')
  gmic_s+=("$t")
done
gmic_ms=$(printf '%s\n' "${gmic_s[@]}" | sort -g | awk '{a[NR] = $1} END {print 1000 * a[int((NR + 1) / 2)]}')

floor=$("$tool" floor "$img" --runs "$runs")
floor_ms=$(value floor_ms <<<"$floor")

host_ms=$(value host_buffer_ms <<<"$ours")
own_ms=$(value addon_own_ms <<<"$ours")
# The verdicts: a ratio against its bound.
verdict='function verdict(ok) { return ok ? "met" : "not met" }'
awk -v o="$ours_ms" -v g="$gmic_ms" -v h="$host_ms" -v e="$own_ms" \
  -v first="$(value render_runs_ms <<<"$ours" | awk '{print $1}')" \
  -v c="$(value call_floor_ms <<<"$floor")" -v ca="$(value call_floor_in_ms <<<"$floor")" \
  -v cb="$(value call_floor_cores_ms <<<"$floor")" -v cc="$(value call_floor_out_ms <<<"$floor")" \
  -v ti="$(value ours_to_records_ms <<<"$floor")" -v to="$(value ours_to_samples_ms <<<"$floor")" \
  -v threads="$(value threads <<<"$floor")" -v f="$floor_ms" "$verdict"' BEGIN {
  printf "our render (vl4_render call)     %9.1f ms\n", o
  printf "  the first render of the process %.1f ms; the host making the output buffer %.1f ms; the add-on'"'"'s own work %.1f ms (medians)\n", first, h, e
  printf "call-shaped floor                %9.1f ms   ours / floor = %6.2f  (target <= 1.3) %s\n", c, o / c, verdict(o / c <= 1.3)
  printf "  (a) 1 thread: 4 B pixels to 60 B records, new grid   %9.1f ms\n", ca
  printf "  (b) %d threads: each record read and written once     %9.1f ms\n", threads, cb
  printf "  (c) 1 thread: records to a fresh 4 B/px buffer       %9.1f ms\n", cc
  printf "  total of the three passes (median of each: %.1f)    %9.1f ms\n", ca + cb + cc, c
  printf "our conversions, timed as the floor'"'"'s passes:\n"
  printf "  samples_to_records, new grid    %9.1f ms   / pass (a) = %5.2f  (target <= 1.3) %s\n", ti, ti / ca, verdict(ti / ca <= 1.3)
  printf "  records_to_samples, fresh buffer%9.1f ms   / pass (c) = %5.2f  (target <= 1.3) %s\n", to, to / cc, verdict(to / cc <= 1.3)
  printf "G'"'"'MIC pixelsort step            %9.1f ms   G'"'"'MIC / ours = %6.2f  (target >= 5) %s\n", g, g / o, verdict(g / o >= 5)
  printf "memory floor (60 B/px, r+w)      %9.1f ms   ours / floor = %6.2f  (no target: memory already mapped)\n", f, o / f
}'
awk -v p="$(value peak_rss_mb <<<"$ours")" -v b="$(value memory_budget_mb <<<"$ours")" \
  -v held="$(value held_after_call_mb <<<"$ours")" "$verdict"' BEGIN {
  printf "peak memory of the render process %8.0f MB   of budget %.0f MB = %.2f  (target <= 1) %s\n", p, b, p / b, verdict(p / b <= 1)
  printf "held after a call, host'"'"'s buffers freed %.0f MB  (target <= 64) %s\n", held, verdict(held <= 64)
}'

echo "== scaling, all threads: time per pixel"
base=""
for mp in $sizes; do
  out=$("$tool" render "$work/photo-$mp.ppm" --runs "$runs")
  ns=$(value ns_per_px <<<"$out")
  base=${base:-$ns}
  awk -v mp="$mp" -v ms="$(value render_ms <<<"$out")" -v ns="$ns" -v b="$base" 'BEGIN {
    printf "%3d MP  %9.1f ms  %7.2f ns/px  %5.2f x the first size\n", mp, ms, ns, ns / b
  }'
  [[ $mp != 1 ]] || ns_1=$ns
  [[ $mp != 48 ]] || ns_48=$ns
done
if [[ -n ${ns_1:-} && -n ${ns_48:-} ]]; then
  awk -v a="$ns_1" -v b="$ns_48" "$verdict"' BEGIN {
    printf "   ns/px at 48 MP / at 1 MP = %.2f  (target <= 1.3) %s\n", b / a, verdict(b / a <= 1.3)
  }'
fi

echo "== speedup on the 24 MP photo"
one=$("$tool" render "$img" --runs "$runs" --threads 1)
one_ms=$(value render_ms <<<"$one")
threads=$(value threads <<<"$ours")
awk -v a="$one_ms" -v b="$ours_ms" -v n="$threads" -v ea="$(value addon_own_ms <<<"$one")" -v eb="$own_ms" 'BEGIN {
  printf "1 thread %9.1f ms, %d threads %9.1f ms: speedup %.2f = %.2f x the thread count\n", a, n, b, a / b, a / b / n
  printf "  (no target: both conversions run on the calling thread, as the host contract has them)\n"
  printf "  the add-on'"'"'s own work: %.1f ms and %.1f ms, speedup %.2f = %.2f x the thread count\n", ea, eb, ea / eb, ea / eb / n
}'
# What the machine's memory gives: the work of a render that only moves records speeds up
# no more than this pass does.
floor_one=$("$tool" floor "$img" --runs "$runs" --threads 1)
awk -v a="$(value floor_ms <<<"$floor_one")" -v b="$floor_ms" -v n="$threads" 'BEGIN {
  printf "  the memory floor: %.1f ms on 1 thread, %.1f ms on %d: speedup %.2f = %.2f x the thread count\n", a, b, n, a / b, a / b / n
}'
