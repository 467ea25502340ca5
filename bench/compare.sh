#!/usr/bin/env bash
# Times, in one run on the same generated 24-megapixel photo: our render (the vl4_render
# call alone, through the in-process host; every call starts on fresh memory, as every
# render does), G'MIC's pixelsort step (a peer tool, run as a command) and two memory
# floors (one read-and-write pass over a 60-byte record per pixel on every core, in memory
# already written; and the fresh-grid floor: a newly allocated grid written with a 60-byte
# record per pixel on every core, then freed); then the time per pixel from 1 to 48
# megapixels and the speedup from one thread to all. Prints the ratios against the targets.
#
#   bench/compare.sh [BUILD_DIR]      (default build/ci, built here when missing)
# Environment: RUNS (timed runs per figure, median quoted; default 5), SIZES (default
# "1 6 24 48"), KEEP=1 keeps the images in $WORK (default a temporary directory).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/ci}
runs=${RUNS:-5}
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
  "$(free -g | awk '/^Mem:/ {print $2}') GB; $(date -u '+%Y-%m-%d %H:%M UTC')"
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
fresh_ms=$(value fresh_floor_ms <<<"$floor")

host_ms=$(value host_buffer_ms <<<"$ours")
own_ms=$(value addon_own_ms <<<"$ours")
awk -v o="$ours_ms" -v g="$gmic_ms" -v f="$floor_ms" -v h="$host_ms" -v e="$own_ms" -v n="$fresh_ms" \
  -v first="$(value render_runs_ms <<<"$ours" | awk '{print $1}')" 'BEGIN {
  printf "our render (vl4_render call)     %9.1f ms\n", o
  printf "  the first render of the process %.1f ms; the host making the output buffer %.1f ms; the add-on'"'"'s own work %.1f ms (medians)\n", first, h, e
  printf "G'"'"'MIC pixelsort step            %9.1f ms   G'"'"'MIC / ours = %6.2f  (target >= 10)\n", g, g / o
  printf "fresh-grid floor (new 60 B/px, w) %8.1f ms   ours / floor = %6.2f  (target <= 3)\n", n, o / n
  printf "memory floor (60 B/px, r+w)      %9.1f ms   ours / floor = %6.2f  (no target: memory already mapped)\n", f, o / f
}'
awk -v p="$(value peak_rss_mb <<<"$ours")" -v b="$(value memory_budget_mb <<<"$ours")" \
  -v held="$(value held_after_call_mb <<<"$ours")" 'BEGIN {
  printf "peak memory of the render process %8.0f MB   of budget %.0f MB = %.2f  (target <= 1)\n", p, b, p / b
  printf "held after a call, host'"'"'s buffers freed %.0f MB  (target <= 64)\n", held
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
done
echo "   (target: 48 MP within 1.3 x of 1 MP)"

echo "== speedup on the 24 MP photo"
one=$("$tool" render "$img" --runs "$runs" --threads 1)
one_ms=$(value render_ms <<<"$one")
threads=$(value threads <<<"$ours")
awk -v a="$one_ms" -v b="$ours_ms" -v n="$threads" -v ea="$(value addon_own_ms <<<"$one")" -v eb="$own_ms" 'BEGIN {
  printf "1 thread %9.1f ms, %d threads %9.1f ms: speedup %.2f = %.2f x the thread count  (target >= 0.7)\n", a, n, b, a / b, a / b / n
  printf "  the add-on'"'"'s own work: %.1f ms and %.1f ms, speedup %.2f = %.2f x the thread count\n", ea, eb, ea / eb, ea / eb / n
}'
# What the machine's memory gives: the work of a render that only moves records speeds up
# no more than this pass does.
floor_one=$("$tool" floor "$img" --runs "$runs" --threads 1)
awk -v a="$(value floor_ms <<<"$floor_one")" -v b="$floor_ms" -v n="$threads" 'BEGIN {
  printf "  the memory floor: %.1f ms on 1 thread, %.1f ms on %d: speedup %.2f = %.2f x the thread count\n", a, b, n, a / b, a / b / n
}'
