#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks what lands where, and
# builds and runs a small consumer project against the installed converter.
set -euo pipefail
build=$1
consumer=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for file in bin/ppm2uyvy share/man/man1/ppm2uyvy.1.gz include/ppm2uyvy/convert.h \
            lib/cmake/ppm2uyvy/ppm2uyvy-config.cmake; do
  [ -e "$scratch/prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
"$scratch/prefix/bin/ppm2uyvy" --version
MANWIDTH=80 man -l "$scratch/prefix/share/man/man1/ppm2uyvy.1.gz" | grep -q "ppm2uyvy \[ppmfile\]"

cmake -S "$consumer" -B "$scratch/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
output=$("$scratch/consumer/consumer")
[ "$output" = "99 81 211 81 90 82 240 81 " ] || { echo "consumer printed: $output"; exit 1; }
echo "consumer built against the installed tree and converted correctly"
