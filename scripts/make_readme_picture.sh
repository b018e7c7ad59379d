#!/usr/bin/env bash
# Makes roundtrip.png beside the README: the bundled sample on the left, and
# on the right the same image as ffmpeg reads it back from our UYVY stream.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/ppm2uyvy ] || { cmake -B build -G Ninja && cmake --build build; }

sample=samples/mandelbrot.ppm
size=$(head -c 64 "$sample" | tr -s ' \n' ' ' | cut -d ' ' -f 2,3 | tr ' ' x)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build/ppm2uyvy "$sample" >"$scratch/sample.uyvy"
ffmpeg -nostdin -v error -y -i "$sample" \
  -f rawvideo -pixel_format uyvy422 -video_size "$size" -i "$scratch/sample.uyvy" \
  -filter_complex "[1:v]scale=in_range=limited:in_color_matrix=bt601,format=rgb24[back];
                   [0:v]format=rgb24,pad=iw+8:ih:0:0:white[left];[left][back]hstack" \
  -frames:v 1 roundtrip.png
echo "wrote roundtrip.png ($size, twice)"
