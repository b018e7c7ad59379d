#!/usr/bin/env bash
# Installs whatever the build and tests need that is missing, then:
#   1. builds the release binary and runs every test;
#   2. builds everything again with AddressSanitizer and UBSan and reruns the tests,
#      then with ThreadSanitizer, every file given three threads;
#   3. cross-builds for aarch64 and for s390x (big-endian) and runs every test
#      there under qemu-user (on aarch64 twice: on the NEON path, then on the
#      scalar code);
#   4. builds the fuzz targets with clang and fuzzes for a minute from their corpora.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every tool the tests call that a bare Debian 12 may lack: the build, the
# sanitizer and fuzzer runtimes, GoogleTest, valgrind, ffmpeg, x264 and x265
# (clients: --describe's lines are run as printed),
# groff, mandoc and man (the man page), pkg-config, file and Python (the
# library's consumers), numpy, pytest, venv, setuptools and wheel (the
# Python module, installed with pip without a download), dpkg-dev and
# lintian (the packages), GStreamer's development files, gst-launch-1.0,
# its base, good and ugly plugins (pngdec; x264enc) and its Python bindings
# (the element), unshare and mount (a small full disk), the cross compilers and qemu-user
# (other architectures, and an x86-64 without AVX-512), llvm-19 (the arm64
# loops' estimate) and GNU parallel (the README's line for it).
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev valgrind ffmpeg x264 x265
          groff-base mandoc man-db pkgconf file python3 python3-numpy python3-pytest python3-venv
          python3-setuptools python3-wheel dpkg-dev lintian libgstreamer-plugins-base1.0-dev
          gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
          gstreamer1.0-plugins-ugly python3-gi
          gir1.2-gstreamer-1.0 gir1.2-gst-plugins-base-1.0 util-linux mount
          g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user llvm-19 parallel)
# Installed for this machine's own architecture (or for all): a package also
# installed for another, as cross builds' libraries are, is ambiguous by
# its bare name.
native=$(dpkg --print-architecture)
installed() {
  local status
  status=$(dpkg-query -W -f='${db:Status-Status}' "$1:$native" 2>/dev/null) ||
    status=$(dpkg-query -W -f='${db:Status-Status}' "$1:all" 2>/dev/null) || return 1
  [ "$status" = installed ]
}
missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
if ((${#missing[@]} > 0)); then
  echo "installing: ${missing[*]}"
  # Another apt or dpkg at work (an unattended upgrade) holds the lock:
  # waited for, not a failure.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

log=$(mktemp)
trap 'rm -f "$log" "$log.times"' EXIT

# Each stage says how long it took, so that the slowest shows, and, if it
# fails, the command that runs it again.
stage_name=""
stage_start=$SECONDS
rerun=""
stage() {
  [ -z "$stage_name" ] || echo "-- $stage_name: $((SECONDS - stage_start)) s" | tee -a "$log.times"
  stage_name=$1
  rerun=${2:-}
  stage_start=$SECONDS
  [ -z "$1" ] || echo "== $1"
}
trap '[ -z "$rerun" ] || echo "!! $stage_name failed; to run it again: $rerun" >&2' ERR

stage "release build and tests" \
  "cmake --build build && ctest --test-dir build --output-on-failure --rerun-failed"
cmake -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure --no-tests=error --timeout 600 -j 2 | tee -a "$log"

stage "AddressSanitizer + UBSan build and tests" \
  "cmake --build build-sanitize && ASAN_OPTIONS=allocator_may_return_null=1 ctest --test-dir build-sanitize --output-on-failure --rerun-failed"
cmake -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DPPM2UYVY_SANITIZE=ON >/dev/null
cmake --build build-sanitize
# Out of memory must be reported by the program, not by the sanitizer.
ASAN_OPTIONS=allocator_may_return_null=1 ctest --test-dir build-sanitize --output-on-failure --no-tests=error --timeout 600 -j 2 |
  tee -a "$log"

# The helper threads are never joined: they wait for the next image until
# the process ends, and ThreadSanitizer would sleep a second at every exit
# that leaves a thread alive.
stage "ThreadSanitizer build and tests, every file given three threads" \
  "cmake --build build-tsan && TSAN_OPTIONS=atexit_sleep_ms=0 PPM2UYVY_THREADS=3 ctest --test-dir build-tsan --output-on-failure --rerun-failed"
cmake -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DPPM2UYVY_TSAN=ON >/dev/null
cmake --build build-tsan
TSAN_OPTIONS=atexit_sleep_ms=0 PPM2UYVY_THREADS=3 ctest --test-dir build-tsan --output-on-failure --no-tests=error --timeout 600 -j 2 |
  tee -a "$log"

for arch in aarch64 s390x; do
  stage "$arch: cross build, tests under qemu-user" \
    "cmake --build build-$arch && ctest --test-dir build-$arch --output-on-failure --rerun-failed"
  cmake -B "build-$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/scripts/toolchains/$arch-linux-gnu.cmake" >/dev/null
  cmake --build "build-$arch"
  ctest --test-dir "build-$arch" --output-on-failure --no-tests=error --timeout 600 -j 2 | tee -a "$log"
  if [ "$arch" = aarch64 ]; then
    # The run above is on the NEON path; this one on the scalar code.
    stage "$arch: the same tests on the scalar path (PPM2UYVY_SIMD=scalar)" \
      "PPM2UYVY_SIMD=scalar ctest --test-dir build-$arch --output-on-failure --rerun-failed"
    PPM2UYVY_SIMD=scalar ctest --test-dir "build-$arch" --output-on-failure --no-tests=error --timeout 600 -j 2 | tee -a "$log"
  fi
done

stage "fuzzing for 60 seconds" \
  "cmake --build build-fuzz && build-fuzz/fuzz_convert -max_total_time=40 \$(mktemp -d) tests/fuzz/corpus tests/fuzz/findings"
CXX=clang++ cmake -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DPPM2UYVY_FUZZ=ON >/dev/null
cmake --build build-fuzz
corpus=$(mktemp -d)
trap 'rm -rf "$corpus" "$log" "$log.times"' EXIT
fuzz() {  # target, seconds, seed folders
  local target=$1 seconds=$2
  shift 2
  mkdir -p "$corpus/$target"
  for seeds in "$@"; do cp "$seeds"/* "$corpus/$target"/; done
  echo "-- $target"
  "build-fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$PWD/build-fuzz/$target-" "$corpus/$target" 2>&1 | tail -n 6
}
fuzz fuzz_convert 40 tests/fuzz/corpus tests/fuzz/findings
fuzz fuzz_convert_paths 20 tests/fuzz/paths_corpus

stage ""
echo "stages took $SECONDS s in all:"
cat "$log.times"

# Every test run passed (a failure stops the script above): one closing line.
total=$(awk '/tests failed out of/ { total += $NF } END { print total }' "$log")
skipped=$(grep -c '(Skipped)$' "$log" || true)
echo "tests: $((total - skipped)) passed, $skipped skipped, 0 failed"
