#!/usr/bin/env bash
# Builds the release binary and the benchmark tools, generates the inputs,
# checks the outputs, and prints one table: median whole-process times side
# by side with the libyuv pipeline and the I/O floor, their ratios,
# plain-text throughput and the peak memory of a streamed 20000x20000 image.
# Then the micro-benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for package in hyperfine libyuv-dev libbenchmark-dev python3; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]} > 0)); then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=build-bench
cmake -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPPM2UYVY_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" >/dev/null
program="$build/ppm2uyvy"
tools="$build/bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tools/make_image" 3840 2160 >"$work/uhd.ppm"
"$tools/make_image" 640 480 >"$work/vga.ppm"
"$tools/make_image" 1920 1080 plain >"$work/hd-plain.ppm"

# Check the outputs before timing them.
for case in "uhd.ppm 3840 2160" "vga.ppm 640 480" "hd-plain.ppm 1920 1080"; do
  set -- $case
  size=$("$program" "$work/$1" | wc -c)
  [ "$size" -eq $(($2 * $3 * 2)) ] || { echo "wrong output size for $1: $size" >&2; exit 1; }
done
cmp <("$program" "$work/uhd.ppm" | head -c 1000000) <("$program" <"$work/uhd.ppm" | head -c 1000000)

# The machine is shared and its load drifts, so the commands of a case run
# side by side in several short rounds, and each median is over all rounds.
time_runs() {  # name, then the commands to compare
  local name=$1
  shift
  for round in 1 2 3 4 5 6 7 8; do
    hyperfine -N --warmup 2 --runs 6 --output=null --export-json "$work/$name.$round.json" "$@" >/dev/null 2>&1
  done
}
time_runs uhd "$program $work/uhd.ppm" "$tools/libyuv_pipeline $work/uhd.ppm" "$tools/io_floor $work/uhd.ppm"
time_runs vga "$program $work/vga.ppm" "$tools/libyuv_pipeline $work/vga.ppm" "$tools/io_floor $work/vga.ppm"
time_runs plain "$program $work/hd-plain.ppm"
peak_kb=$("$tools/make_image" 20000 20000 |
  /usr/bin/time -f %M "$program" 2>&1 >/dev/null | tail -n 1)

python3 - "$work" "$(stat -c %s "$work/hd-plain.ppm")" "$peak_kb" <<'PY'
import json, sys
work, plain_bytes, peak_kb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
import glob, statistics
def medians(name):
    rounds = [json.load(open(f))["results"] for f in sorted(glob.glob(f"{work}/{name}.*.json"))]
    return [statistics.median(t for r in rounds for t in r[i]["times"]) for i in range(len(rounds[0]))]
uhd, vga, plain = medians("uhd"), medians("vga"), medians("plain")
ms = lambda s: f"{s * 1000:8.2f} ms"
print(f"{'case':36} {'ppm2uyvy':>11} {'libyuv':>11} {'I/O floor':>11} {'/libyuv':>8} {'/floor':>7}")
for label, (ours, libyuv, floor) in (("3840x2160 P6, file to /dev/null", uhd), ("640x480 P6, file to /dev/null", vga)):
    print(f"{label:36} {ms(ours):>11} {ms(libyuv):>11} {ms(floor):>11} {ours / libyuv:7.2f}x {ours / floor:6.2f}x")
print(f"1920x1080 P3 (plain text): {ms(plain[0])}, {plain_bytes / plain[0] / 1e6:.0f} MB/s of text")
print(f"20000x20000 P6 streamed through standard input: peak RSS {peak_kb / 1024:.1f} MiB")
PY

echo
"$tools/micro_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
  grep -E '^(Benchmark|-+$|.*_median)'
