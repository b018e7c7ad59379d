#!/usr/bin/env bash
# Builds the release binary and the benchmark tools, generates the inputs,
# checks the outputs, and prints:
#   - median whole-process times side by side with the libyuv pipeline and
#     the I/O floor (which reads the file 1 MiB at a time into huge pages and
#     writes two thirds of it: the honest limit for a program that must copy
#     its input), and their ratios; the floor of record is the faster of that
#     one-core floor and a two-core one (two threads each pread half the
#     file into a huge page of their own and write two thirds of it);
#   - every target against the floor of record, met or not;
#   - the conversion options and RGBA PAM against the plain case; the key
#     beside the fill, the shaped fill and UYVA against the fill alone; v210
#     against UYVY, and against ffmpeg's own v210 from the 16-bit file;
#     nearest rounding against carry; the planar formats and y4m against
#     UYVY (8-bit) and v210 (10-bit), and their peak memory;
#   - the threads' trade-off: one thread (PPM2UYVY_THREADS=1) against the
#     automatic choice, idle and with the other core kept busy, and 2, 3, 4
#     and 8 threads; the scale model's inputs (each thread's work per slice);
#   - the converter paths forced one by one, plain-text throughput, peak
#     memory;
#   - the Python module's overhead over its C call, on a 1080p frame;
#   - the time the GStreamer element adds to a pipeline, against
#     videoconvert's, and the element into x264enc against videoconvert
#     into x264enc;
#   - the micro-benchmarks, a UHD BGRA frame through the C interface beside
#     libyuv's ARGBToUYVY among them.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for package in hyperfine libyuv-dev libbenchmark-dev python3 python3-numpy time ffmpeg \
               libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base \
               gstreamer1.0-plugins-ugly; do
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
busy=""
trap 'rm -rf "$work"; [ -z "$busy" ] || kill "$busy" 2>/dev/null' EXIT
"$tools/make_image" 3840 2160 >"$work/uhd.ppm"
"$tools/make_image" 3840 2160 16bit >"$work/uhd16.ppm"
"$tools/make_image" 3840 2160 grey >"$work/uhd.pgm"
"$tools/make_image" 3840 2160 rgba >"$work/uhd.pam"
"$tools/make_image" 640 480 >"$work/vga.ppm"
"$tools/make_image" 1920 1080 plain >"$work/hd-plain.ppm"
"$tools/make_image" 20000 20000 >"$work/huge.ppm"

# Check the outputs before timing them: their size, and the same bytes from
# every path, from a file and from a pipe, with one thread and two.
for case in "uhd.ppm 3840 2160" "uhd16.ppm 3840 2160" "uhd.pgm 3840 2160" "uhd.pam 3840 2160" \
            "vga.ppm 640 480" "hd-plain.ppm 1920 1080"; do
  set -- $case
  size=$("$program" "$work/$1" | wc -c)
  [ "$size" -eq $(($2 * $3 * 2)) ] || { echo "wrong output size for $1: $size" >&2; exit 1; }
  size=$("$program" --format=v210 "$work/$1" | wc -c)
  [ "$size" -eq $((($2 + 47) / 48 * 128 * $3)) ] || { echo "wrong v210 size for $1: $size" >&2; exit 1; }
done
reference=$("$program" "$work/uhd.ppm" | md5sum)
for path in scalar avx2 avx512; do
  PPM2UYVY_SIMD=$path "$program" --version >/dev/null 2>&1 || continue
  [ "$(PPM2UYVY_SIMD=$path "$program" "$work/uhd.ppm" | md5sum)" = "$reference" ] ||
    { echo "path $path gives other bytes" >&2; exit 1; }
  [ "$(PPM2UYVY_SIMD=$path "$program" <"$work/uhd.pgm" | md5sum)" = "$("$program" "$work/uhd.pgm" | md5sum)" ] ||
    { echo "path $path gives other grey bytes" >&2; exit 1; }
done
[ "$(cat "$work/uhd.ppm" | "$program" | md5sum)" = "$reference" ]
for threads in 1 2 3 4 8; do
  [ "$(PPM2UYVY_THREADS=$threads "$program" "$work/uhd.ppm" | md5sum)" = "$reference" ] ||
    { echo "PPM2UYVY_THREADS=$threads gives other bytes" >&2; exit 1; }
  [ "$(cat "$work/uhd.ppm" | PPM2UYVY_THREADS=$threads "$program" | md5sum)" = "$reference" ] ||
    { echo "PPM2UYVY_THREADS=$threads from a pipe gives other bytes" >&2; exit 1; }
done
# The planar formats hold UYVY's and v210's samples: every path gives the
# same planes.
for format in yuv422p nv16 yuv422p10 p210; do
  for file in uhd.ppm uhd16.ppm; do
    planes=$("$program" --format=$format "$work/$file" | md5sum)
    for path in scalar avx2 avx512; do
      PPM2UYVY_SIMD=$path "$program" --version >/dev/null 2>&1 || continue
      [ "$(PPM2UYVY_SIMD=$path "$program" --format=$format "$work/$file" | md5sum)" = "$planes" ] ||
        { echo "path $path gives other $format bytes for $file" >&2; exit 1; }
    done
  done
done
# The RGBA PAM holds the P6 file's colours: alpha must change nothing.
[ "$("$program" "$work/uhd.pam" | md5sum)" = "$reference" ] || { echo "the PAM gives other bytes" >&2; exit 1; }
hd_options="--matrix=bt709 --chroma-edge=repeat --order=yuyv"

# The machine is shared and its load drifts, so the commands of a case run
# side by side in several short rounds, and each median is over all rounds.
# Commands run without a shell (-N), except where one sets a variable:
# then all of that case's commands run in one, which costs each the same.
time_runs() {  # name, rounds, runs, then the commands to compare
  local name=$1 rounds=$2 runs=$3
  shift 3
  for round in $(seq "$rounds"); do
    hyperfine -N --warmup 2 --runs "$runs" --output=null --export-json "$work/$name.$round.json" "$@" \
      >/dev/null 2>&1
  done
}
time_shell_runs() {
  local name=$1 rounds=$2 runs=$3
  shift 3
  for round in $(seq "$rounds"); do
    hyperfine --warmup 2 --runs "$runs" --output=null --export-json "$work/$name.$round.json" "$@" \
      >/dev/null 2>&1
  done
}
time_runs uhd 8 6 "$program $work/uhd.ppm" "$tools/libyuv_pipeline $work/uhd.ppm" \
  "$tools/io_floor $work/uhd.ppm" "$tools/io_floor --threads=2 $work/uhd.ppm"
time_runs uhd-nearest 8 6 "$program --rounding=nearest $work/uhd.ppm" "$tools/io_floor $work/uhd.ppm" \
  "$tools/io_floor --threads=2 $work/uhd.ppm"
time_runs uhd16 8 6 "$program $work/uhd16.ppm" "$tools/io_floor $work/uhd16.ppm" \
  "$tools/io_floor --threads=2 $work/uhd16.ppm"
time_runs grey 8 6 "$program $work/uhd.pgm" "$tools/io_floor $work/uhd.ppm" \
  "$tools/io_floor --threads=2 $work/uhd.ppm"
time_runs vga 8 6 "$program $work/vga.ppm" "$tools/libyuv_pipeline $work/vga.ppm" \
  "$tools/io_floor $work/vga.ppm" "$tools/io_floor --threads=2 $work/vga.ppm"
time_runs huge 3 3 "$program $work/huge.ppm" "$tools/io_floor $work/huge.ppm" \
  "$tools/io_floor --threads=2 $work/huge.ppm"
time_runs options 8 6 "$program $work/uhd.ppm" "$program $hd_options $work/uhd.ppm"
time_runs v210 8 6 "$program $work/uhd.ppm" "$program --format=v210 $work/uhd.ppm"
time_runs v210-16 8 6 "$program --format=v210 $work/uhd16.ppm" "$tools/io_floor $work/uhd16.ppm" \
  "$tools/io_floor --threads=2 $work/uhd16.ppm" "ffmpeg -nostdin -v error -i $work/uhd16.ppm -pix_fmt yuv422p10le -c:v v210 -f rawvideo -y /dev/null"
time_runs nearest 8 6 "$program $work/uhd.ppm" "$program --rounding=nearest $work/uhd.ppm" \
  "$program --format=v210 $work/uhd16.ppm" "$program --format=v210 --rounding=nearest $work/uhd16.ppm"
time_runs pam 8 6 "$program $work/uhd.ppm" "$program $work/uhd.pam"
# Alpha: the key beside the fill (to /dev/null, as the fill goes), the
# shaped fill, UYVA; and the grey image whose conversion the key is.
time_runs alpha 8 6 "$program $work/uhd.pam" "$program --key=/dev/null $work/uhd.pam" \
  "$program --fill=shaped $work/uhd.pam" "$program --format=uyva $work/uhd.pam" "$program $work/uhd.pgm"
time_runs alpha-v210 8 6 "$program --format=v210 $work/uhd.pam" "$program --format=v210 --key=/dev/null $work/uhd.pam"
time_runs planar 8 6 "$program $work/uhd.ppm" "$program --format=yuv422p $work/uhd.ppm" \
  "$program --format=nv16 $work/uhd.ppm" "$program --y4m $work/uhd.ppm"
time_runs planar10 8 6 "$program --format=v210 $work/uhd16.ppm" "$program --format=yuv422p10 $work/uhd16.ppm" \
  "$program --format=p210 $work/uhd16.ppm"
# To a pipe, where a planar frame's chroma is held until its Y plane is out.
for round in $(seq 8); do
  hyperfine -N --warmup 2 --runs 6 --output=pipe --export-json "$work/planar-pipe.$round.json" \
    "$program $work/uhd.ppm" "$program --format=yuv422p $work/uhd.ppm" >/dev/null 2>&1
done
time_runs plain 8 6 "$program $work/hd-plain.ppm"
path_commands=()
for path in scalar avx2 avx512; do
  PPM2UYVY_SIMD=$path "$program" --version >/dev/null 2>&1 &&
    path_commands+=("PPM2UYVY_SIMD=$path $program $work/uhd.ppm")
done
time_shell_runs paths 4 6 "${path_commands[@]}"
# The second thread against one thread, idle and then with the other core
# kept busy by a competing process.
thread_cases=(uhd.ppm uhd16.ppm uhd.pgm vga.ppm huge.ppm)
time_shell_runs threads-n-idle 4 6 "PPM2UYVY_THREADS=1 $program $work/uhd.ppm" \
  "PPM2UYVY_THREADS=2 $program $work/uhd.ppm" "PPM2UYVY_THREADS=3 $program $work/uhd.ppm" \
  "PPM2UYVY_THREADS=4 $program $work/uhd.ppm" "PPM2UYVY_THREADS=8 $program $work/uhd.ppm"
for load in idle busy; do
  if [ "$load" = busy ]; then
    sh -c 'while :; do :; done' &
    busy=$!
  fi
  for case in "${thread_cases[@]}"; do
    runs=6
    [ "$case" = huge.ppm ] && runs=2
    time_shell_runs "threads-$load-$case" 4 "$runs" "PPM2UYVY_THREADS=1 $program $work/$case" \
      "PPM2UYVY_THREADS= $program $work/$case"
  done
done
# N threads against one, with another core kept busy (idle, before it).
time_shell_runs threads-n-busy 4 6 "PPM2UYVY_THREADS=1 $program $work/uhd.ppm" \
  "PPM2UYVY_THREADS=2 $program $work/uhd.ppm" "PPM2UYVY_THREADS=3 $program $work/uhd.ppm" \
  "PPM2UYVY_THREADS=4 $program $work/uhd.ppm" "PPM2UYVY_THREADS=8 $program $work/uhd.ppm"
kill "$busy"
busy=""
# The scale model's inputs, on one thread: reading and writing (the
# one-core floor), reading, summing and converting (nearest rounding needs
# no sums), for UHD RGB to UYVY; from these, a slice's costs.
time_runs model 8 6 "$tools/io_floor $work/uhd.ppm" "env PPM2UYVY_THREADS=1 $program --rounding=nearest $work/uhd.ppm" \
  "env PPM2UYVY_THREADS=1 $program $work/uhd.ppm" "env PPM2UYVY_THREADS=2 $program $work/uhd.ppm" \
  "env PPM2UYVY_THREADS=1 $program --format=v210 --key=/dev/null $work/uhd.pam"
# From a file with both threads (the most a file takes), whatever the load.
peak_file_kb=$(PPM2UYVY_THREADS=2 /usr/bin/time -f %M "$program" "$work/huge.ppm" 2>&1 >/dev/null | tail -n 1)
peak_pipe_kb=$("$tools/make_image" 20000 20000 | /usr/bin/time -f %M "$program" 2>&1 >/dev/null | tail -n 1)
peak_uhd_kb=$(PPM2UYVY_THREADS=2 /usr/bin/time -f %M "$program" "$work/uhd.ppm" 2>&1 >/dev/null | tail -n 1)
# Planar output placed in a file, and held for a pipe.
peak_planar_kb=$(/usr/bin/time -f %M "$program" --format=yuv422p "$work/uhd.ppm" 2>&1 >/dev/null | tail -n 1)
peak_planar_pipe_kb=$( { /usr/bin/time -f %M "$program" --format=yuv422p "$work/uhd.ppm" | cat >/dev/null; } 2>&1 |
                       tail -n 1)
peak_planar10_pipe_kb=$( { /usr/bin/time -f %M "$program" --format=yuv422p10 "$work/uhd16.ppm" | cat >/dev/null; } 2>&1 |
                         tail -n 1)

python3 - "$work" "$(stat -c %s "$work/hd-plain.ppm")" "$peak_file_kb" "$peak_pipe_kb" "${thread_cases[*]}" \
  "$peak_uhd_kb $peak_planar_kb $peak_planar_pipe_kb $peak_planar10_pipe_kb" "${path_commands[@]}" <<'PY'
import glob, json, statistics, sys
work, plain_bytes, peak_file_kb, peak_pipe_kb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
thread_cases = sys.argv[5].split()
peak_uhd_kb, peak_planar_kb, peak_planar_pipe_kb, peak_planar10_pipe_kb = (int(k) for k in sys.argv[6].split())
path_names = [c.split()[0].split("=")[1] for c in sys.argv[7:]]
def medians(name):
    rounds = [json.load(open(f))["results"] for f in sorted(glob.glob(f"{work}/{name}.*.json"))]
    return [statistics.median(t for r in rounds for t in r[i]["times"]) for i in range(len(rounds[0]))]
ms = lambda s: f"{s * 1000:8.2f} ms"
# The floor of record: the faster of the one-core and two-core floors.
print(f"{'case':40} {'ppm2uyvy':>11} {'libyuv':>11} {'1-core floor':>12} {'2-core floor':>12} {'/libyuv':>8} "
      f"{'/floor':>7}")
ratios = {}
def row(label, ours, libyuv, floor1, floor2, key=None):
    floor = min(floor1, floor2)
    if key:
        ratios[key] = ours / floor
    print(f"{label:40} {ms(ours):>11} {ms(libyuv) if libyuv else '':>11} {ms(floor1):>12} {ms(floor2):>12} "
          f"{f'{ours / libyuv:7.2f}x' if libyuv else '':>8} {ours / floor:6.2f}x")
row("3840x2160 P6, file to /dev/null", *medians("uhd"), key="uhd")
ours, f1, f2 = medians("uhd-nearest"); row("3840x2160 P6 --rounding=nearest", ours, None, f1, f2, "nearest")
ours, f1, f2 = medians("uhd16"); row("3840x2160 P6 16-bit (floor on that file)", ours, None, f1, f2, "uhd16")
ours, f1, f2 = medians("grey"); row("3840x2160 P5 (floor on the P6 file)", ours, None, f1, f2, "grey")
row("640x480 P6, file to /dev/null", *medians("vga"))
ours, f1, f2 = medians("huge"); row("20000x20000 P6 (1.2 GB file)", ours, None, f1, f2, "huge")
default, hd = medians("options")
print(f"3840x2160 P6 with --matrix=bt709 --chroma-edge=repeat --order=yuyv: {ms(hd).strip()}, "
      f"{hd / default:.2f}x the defaults ({ms(default).strip()})")
uyvy, v210 = medians("v210")
print(f"3840x2160 P6 to v210: {ms(v210).strip()}, {v210 / uyvy:.2f}x the same file to UYVY ({ms(uyvy).strip()})")
ours, f1, f2, ffmpeg = medians("v210-16")
ratios["v210-16"] = ours / min(f1, f2)
print(f"3840x2160 P6 16-bit to v210: {ms(ours).strip()}, {ours / min(f1, f2):.2f}x its file's floor of record "
      f"({ms(min(f1, f2)).strip()}), {ours / ffmpeg:.2f}x ffmpeg's v210 ({ms(ffmpeg).strip()})")
carry8, nearest8, carry10, nearest10 = medians("nearest")
print(f"--rounding=nearest: {nearest8 / carry8:.2f}x carry to UYVY ({ms(nearest8).strip()}), "
      f"{nearest10 / carry10:.2f}x carry to v210 from 16 bits ({ms(nearest10).strip()})")
rgb, rgba = medians("pam")
print(f"3840x2160 PAM RGB_ALPHA: {ms(rgba).strip()}, {rgba / rgb:.2f}x the P6 file ({ms(rgb).strip()})")
fill, key, shaped, uyva, grey = medians("alpha")
print(f"3840x2160 PAM RGB_ALPHA: fill and --key {ms(key).strip()}, {key / fill:.2f}x the fill alone "
      f"({ms(fill).strip()}; the key's part {ms(key - fill).strip()}, a P5's whole run {ms(grey).strip()}); "
      f"--fill=shaped {shaped / fill:.2f}x, --format=uyva {uyva / fill:.2f}x")
fill, key = medians("alpha-v210")
ratios["fill-key"] = key / fill
print(f"3840x2160 PAM RGB_ALPHA to v210: fill and --key {ms(key).strip()}, {key / fill:.2f}x the fill alone "
      f"({ms(fill).strip()})")
uyvy, yuv422p, nv16, y4m = medians("planar")
print(f"3840x2160 P6 to planes: yuv422p {ms(yuv422p).strip()} ({yuv422p / uyvy:.2f}x UYVY's {ms(uyvy).strip()}), "
      f"nv16 {nv16 / uyvy:.2f}x, --y4m {y4m / uyvy:.2f}x")
ratios["planar"] = yuv422p / uyvy
v210, yuv422p10, p210 = medians("planar10")
ratios["planar10"] = yuv422p10 / v210
print(f"3840x2160 P6 16-bit to planes: yuv422p10 {ms(yuv422p10).strip()} ({yuv422p10 / v210:.2f}x v210's "
      f"{ms(v210).strip()}), p210 {p210 / v210:.2f}x")
uyvy, yuv422p = medians("planar-pipe")
print(f"3840x2160 P6 to a pipe: yuv422p {ms(yuv422p).strip()}, {yuv422p / uyvy:.2f}x UYVY's {ms(uyvy).strip()} "
      f"(its chroma held until the Y plane is out)")
print(f"3840x2160 peak RSS: UYVY {peak_uhd_kb / 1024:.1f} MiB; yuv422p placed (/dev/null, as a file) {peak_planar_kb / 1024:.1f} MiB, "
      f"to a pipe {peak_planar_pipe_kb / 1024:.1f} MiB (one frame's chroma held: {3840 * 2160 / 2**20:.1f} MiB); "
      f"yuv422p10 from 16 bits to a pipe {peak_planar10_pipe_kb / 1024:.1f} MiB ({2 * 3840 * 2160 / 2**20:.1f} MiB held)")
plain = medians("plain")[0]
print(f"1920x1080 P3 (plain text): {ms(plain).strip()}, {plain_bytes / plain / 1e6:.0f} MB/s of text")
print(f"20000x20000 P6 peak RSS: {peak_file_kb / 1024:.1f} MiB as a file operand, "
      f"{peak_pipe_kb / 1024:.1f} MiB streamed through standard input")
times = medians("paths")
print("3840x2160 P6 by converter path (PPM2UYVY_SIMD): " +
      ", ".join(f"{name} {t * 1000:.2f} ms ({t / times[-1]:.2f}x)" for name, t in zip(path_names, times)))
print()
print(f"{'second thread: one thread, automatic':40} {'idle':>24} {'one core busy':>24}")
for case in thread_cases:
    cells = []
    for load in ("idle", "busy"):
        one, auto = medians(f"threads-{load}-{case}")
        cells.append(f"{ms(one).strip()} {ms(auto).strip()} {auto / one:5.2f}x")
    print(f"{case:40} {cells[0]:>24} {cells[1]:>24}")
print()
counts = [1, 2, 3, 4, 8]
for load in ("idle", "busy"):
    times = medians(f"threads-n-{load}")
    print(f"3840x2160 P6, PPM2UYVY_THREADS=N, {'idle' if load == 'idle' else 'one core busy'}: " +
          ", ".join(f"{n} {t / times[0]:.2f}x" for n, t in zip(counts, times)) + " (of one thread's time)")
    if load == "busy":
        ratios["busy"] = min(times[1:]) / times[0], max(times[1:]) / times[0]
floor1, nearest1, carry1, carry2, fill_key1 = medians("model")
print(f"Scale model inputs (3840x2160 P6, one thread): read and write {ms(floor1).strip()}, "
      f"conversion with nearest rounding {ms(nearest1 - floor1).strip()}, the carry's sums and scan "
      f"{ms(carry1 - nearest1).strip()}; two threads {carry2 / carry1:.2f}x one; RGBA to v210 fill and key "
      f"on one thread {ms(fill_key1).strip()}")
print()
print("Targets (against the floor of record, on this machine):")
targets = [("UHD P6 carry", ratios["uhd"], 1.1), ("UHD P6 nearest", ratios["nearest"], 1.0),
           ("UHD 16-bit", ratios["uhd16"], 1.1), ("UHD 16-bit to v210", ratios["v210-16"], 1.2),
           ("20000x20000", ratios["huge"], 1.3), ("UHD P5 (of the P6 floor)", ratios["grey"], 0.5),
           ("yuv422p / UYVY", ratios["planar"], 1.05), ("yuv422p10 / v210", ratios["planar10"], 1.05),
           ("fill + key / fill, to v210", ratios["fill-key"], 1.3),
           ("N threads busy / one thread (worst N)", ratios["busy"][1], 1.05)]
for name, value, target in targets:
    print(f"  {name:40} {value:5.2f}x  target <= {target:.2f}x  {'met' if value <= target else 'not met'}")
PY

echo
PPM2UYVY_LIBRARY="$build/libppm2uyvy.so.2" PYTHONPATH=python /usr/bin/python3 bench/python_overhead.py
echo
# The GStreamer element: 120 1080p BGRx frames read from a file and parsed,
# to UYVY BT.709, into fakesink; beside videoconvert doing the same, and
# beside reading alone (identity). What each converter adds is its time
# less the reading's.
if [ -f "$build/gst/libgstppm2uyvy.so" ]; then
  export GST_PLUGIN_PATH="$build/gst" GST_REGISTRY="$work/registry.bin"
  frames="$work/bgrx-1080p.raw"
  gst-launch-1.0 -q videotestsrc num-buffers=120 pattern=colors horizontal-speed=7 ! \
    video/x-raw,format=BGRx,width=1920,height=1080 ! filesink location="$frames"
  parse="filesrc location=$frames ! rawvideoparse format=bgrx width=1920 height=1080 framerate=30/1"
  to_uyvy="video/x-raw,format=UYVY,colorimetry=bt709"
  gst-launch-1.0 -q $parse ! ppm2uyvyconvert ! $to_uyvy ! filesink location="$work/gst.uyvy"
  [ "$(stat -c %s "$work/gst.uyvy")" -eq $((120 * 1920 * 1080 * 2)) ] ||
    { echo "the element wrote the wrong size" >&2; exit 1; }
  rm "$work/gst.uyvy"
  time_runs gst 4 4 "gst-launch-1.0 -q $parse ! identity ! fakesink" \
    "gst-launch-1.0 -q $parse ! videoconvert ! $to_uyvy ! fakesink" \
    "gst-launch-1.0 -q $parse ! ppm2uyvyconvert ! $to_uyvy ! fakesink"
  python3 - "$work" <<'PY'
import glob, json, statistics, sys
rounds = [json.load(open(f))["results"] for f in sorted(glob.glob(f"{sys.argv[1]}/gst.*.json"))]
read, videoconvert, ours = (statistics.median(t for r in rounds for t in r[i]["times"]) for i in range(3))
print(f"GStreamer, 120 1080p BGRx frames to UYVY BT.709: reading alone {read * 1000:.0f} ms; "
      f"videoconvert adds {(videoconvert - read) * 1000:.0f} ms, ppm2uyvyconvert adds {(ours - read) * 1000:.0f} ms "
      f"({(ours - read) / (videoconvert - read):.2f}x videoconvert's)")
PY
  # The element's n-threads: 60 UHD frames made by videotestsrc, converted
  # on the streaming thread alone and on as many as pay, against making
  # them alone.
  uhd_frames="videotestsrc num-buffers=60 pattern=colors ! video/x-raw,format=BGRx,width=3840,height=2160"
  time_runs gst-threads 3 3 "gst-launch-1.0 -q $uhd_frames ! identity ! fakesink" \
    "gst-launch-1.0 -q $uhd_frames ! ppm2uyvyconvert ! $to_uyvy ! fakesink" \
    "gst-launch-1.0 -q $uhd_frames ! ppm2uyvyconvert n-threads=0 ! $to_uyvy ! fakesink"
  python3 - "$work" <<'PY'
import glob, json, statistics, sys
rounds = [json.load(open(f))["results"] for f in sorted(glob.glob(f"{sys.argv[1]}/gst-threads.*.json"))]
made, one, auto = (statistics.median(t for r in rounds for t in r[i]["times"]) for i in range(3))
print(f"GStreamer, 60 UHD BGRx frames to UYVY: ppm2uyvyconvert adds {(one - made) / 60 * 1000:.2f} ms a frame "
      f"on one thread, {(auto - made) / 60 * 1000:.2f} ms with n-threads=0 ({(auto - made) / (one - made):.2f}x)")
PY
  # Into an encoder: the element's planes straight into x264enc, against
  # videoconvert making them; 30 frames, x264's fastest preset, so that the
  # conversion shows beside the encoding.
  encode="x264enc speed-preset=ultrafast tune=zerolatency ! fakesink"
  head -c $((30 * 1920 * 1080 * 4)) "$frames" >"$work/bgrx-30.raw"
  parse30="filesrc location=$work/bgrx-30.raw ! rawvideoparse format=bgrx width=1920 height=1080 framerate=30/1"
  to_planes="video/x-raw,format=Y42B,colorimetry=bt709"
  time_runs x264 3 3 "gst-launch-1.0 -q $parse30 ! videoconvert ! $to_planes ! $encode" \
    "gst-launch-1.0 -q $parse30 ! ppm2uyvyconvert ! $to_planes ! $encode"
  python3 - "$work" <<'PY'
import glob, json, statistics, sys
rounds = [json.load(open(f))["results"] for f in sorted(glob.glob(f"{sys.argv[1]}/x264.*.json"))]
videoconvert, ours = (statistics.median(t for r in rounds for t in r[i]["times"]) for i in range(2))
print(f"GStreamer, 30 1080p BGRx frames into x264enc (Y42B, ultrafast): videoconvert ! x264enc {videoconvert * 1000:.0f} ms, "
      f"ppm2uyvyconvert ! x264enc {ours * 1000:.0f} ms ({ours / videoconvert:.2f}x)")
PY
  rm "$frames" "$work/bgrx-30.raw"
else
  echo "GStreamer element not built (no GStreamer development files): not measured"
fi
echo
"$tools/micro_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true 2>/dev/null >"$work/micro.txt"
grep -E '^Benchmark' "$work/micro.txt"
grep -E '_median' "$work/micro.txt" | sort
