#!/usr/bin/env bash
# The converter chooses its code by one mechanism, the path table that
# PPM2UYVY_SIMD sets: the library holds no compiler clones (IFUNC symbols,
# which the loader would choose), and AVX-512 instructions only in the
# AVX-512 path's file. So on an x86-64 with AVX2 and no AVX-512 (qemu-user's
# model of one), as with PPM2UYVY_SIMD=avx2 anywhere, the AVX2 path runs for
# every input shape with no instruction past AVX2 (one would end the run
# with SIGILL) and gives the scalar path's bytes: the row functions of every
# path through the test binaries named, and the program, on the emulated
# CPU by default and with PPM2UYVY_SIMD=avx2, against itself run natively
# on the scalar path.
# Usage: avx2_cpu_test.sh PROGRAM STATIC_LIBRARY [TEST_BINARY]: with a test
# binary, that binary alone on the emulated CPU (one ctest test each, so that
# they run side by side and each has its own time limit); without, the rest.
set -euo pipefail
program=$1
library=$2
shift 2
cpu=(qemu-x86_64 -cpu max,-avx512f)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if (($# > 0)); then
  echo "== $(basename "$1") on the emulated CPU"
  exec "${cpu[@]}" "$1" --gtest_brief=1
fi

if readelf -s --wide "$library" | grep -q ' IFUNC '; then
  echo "$library has IFUNC symbols: code chosen by the loader, not by PPM2UYVY_SIMD"
  exit 1
fi
# objdump names each member of the archive before its code.
avx512_elsewhere=$(objdump -d --no-show-raw-insn "$library" |
  awk '/^In archive|file format/ { member = $0 } /zmm|%k[0-7]/ && member !~ /row_avx512/ { print member; exit }')
if [ -n "$avx512_elsewhere" ]; then
  echo "AVX-512 instructions outside the AVX-512 path: $avx512_elsewhere"
  exit 1
fi

path=$("${cpu[@]}" "$program" --version | tail -n 1)
if [ "$path" != "Converter path: avx2" ]; then
  echo "the emulated CPU runs '$path', not the AVX2 path"
  exit 1
fi

# Every shape of row: 8-bit colour, grey and colour with alpha (read where
# they lie), their 16-bit twins (rescaled in the kernels), and plain text
# at another maximum value (32-bit rows); 1000 pixels, past every step.
image() {  # name, header, bytes of samples
  { printf '%b' "$2"; head -c "$3" /dev/urandom; } >"$scratch/$1"
}
image rgb.ppm 'P6\n1000 30\n255\n' $((1000 * 30 * 3))
image rgb16.ppm 'P6\n1000 30\n65535\n' $((1000 * 30 * 6))
image grey.pgm 'P5\n1000 30\n255\n' $((1000 * 30))
image grey16.pgm 'P5\n1000 30\n65535\n' $((1000 * 30 * 2))
image rgba.pam 'P7\nWIDTH 1000\nHEIGHT 30\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n' $((1000 * 30 * 4))
image rgba16.pam 'P7\nWIDTH 1000\nHEIGHT 30\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n' $((1000 * 30 * 8))
{ printf 'P3\n1000 2\n1000\n'; for _ in $(seq 6000); do printf '%d ' $((RANDOM % 1001)); done; echo; } \
  >"$scratch/plain.ppm"

failures=0
for file in "$scratch"/*.p?m; do
  for options in "" "--matrix=bt709 --chroma-edge=repeat --format=yvyu --rounding=nearest" \
                 "--format=v210" "--format=v210 --rounding=nearest --matrix=bt2020"; do
    # shellcheck disable=SC2086
    PPM2UYVY_SIMD=scalar "$program" $options "$file" >"$scratch/expected"
    for forced in "" avx2; do
      # shellcheck disable=SC2086
      PPM2UYVY_SIMD=$forced "${cpu[@]}" "$program" $options "$file" >"$scratch/actual"
      if ! cmp -s "$scratch/expected" "$scratch/actual"; then
        echo "$(basename "$file") $options (PPM2UYVY_SIMD=$forced): not the scalar path's bytes"
        failures=$((failures + 1))
      fi
    done
  done
done
echo "the program on the emulated CPU: $failures differences"
[ "$failures" -eq 0 ]
