#!/usr/bin/env bash
# Estimates, without arm64 hardware, the cycles a pixel of the row loops on
# arm64 cores: cross-compiles them (bench/arm_loops.cc), takes each loop
# from the disassembly and runs llvm-mca-19's models of Neoverse N1,
# Neoverse V2 and Cortex-A55 over it (bench/arm_estimate.py). Beside them,
# libyuv's NEON rows that make UYVY from RGB24, from Debian's arm64 package
# (libyuv0:arm64) where apt can fetch it. Then the ratios between them, and
# for each NEON loop the units the model keeps busiest. An estimate from
# core models, not a measurement.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for package in llvm-19 g++-aarch64-linux-gnu python3; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]} > 0)); then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The release build's optimisation, for the architecture every arm64 core runs.
aarch64-linux-gnu-g++ -std=c++20 -O3 -DNDEBUG -Iconvert -c bench/arm_loops.cc -o "$work/arm_loops.o"

# libyuv's arm64 package is fetched and unpacked here, not installed:
# installing it brings an arm64 C library into /lib/aarch64-linux-gnu,
# where the loader of programs run under qemu-aarch64 looks before the
# cross toolchain's, and the emulated tests then stall. apt finds it once
# arm64 is among dpkg's architectures.
libyuv=""
if dpkg --print-foreign-architectures | grep -qx arm64 &&
   (cd "$work" && apt-get download -qq libyuv0:arm64 >/dev/null 2>&1); then
  dpkg-deb -x "$work"/libyuv0_*_arm64.deb "$work/libyuv"
  libyuv=$(find "$work/libyuv" -name 'libyuv.so.0*' -type f | head -n 1)
fi
if [ -n "$libyuv" ]; then
  /usr/bin/python3 bench/arm_estimate.py "$work/arm_loops.o" "$libyuv"
else
  /usr/bin/python3 bench/arm_estimate.py "$work/arm_loops.o"
fi
