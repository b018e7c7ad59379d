#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks what lands where, and
# builds and runs consumers of the installed library as others would:
#   - a CMake project: the C++ row interface (ppm2uyvy::convert) and the C
#     example (ppm2uyvy::ppm2uyvy, shared);
#   - with pkg-config, after moving the tree: the C example in C99, linked
#     to the shared library and, with --static, statically; the C++ row
#     consumer in C++11;
#   - the Python example through ctypes.
# Every one must give the program's bytes for the same picture. In a cross
# build CC, CXX, TOOLCHAIN and EMULATOR say how to build for the target and
# run what was built; the Python example then skips, as this machine's
# Python cannot load the target's library.
set -euo pipefail
CC=${CC:-cc}
CXX=${CXX:-c++}
# Runs a program built for the target (the emulator's words unquoted).
target() {
  # shellcheck disable=SC2086
  ${EMULATOR:-} "$@"
}
build=$1
source=$2
consumer="$source/tests/consumer"
examples="$source/doc/examples"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
for file in bin/ppm2uyvy share/man/man1/ppm2uyvy.1.gz include/ppm2uyvy.h include/ppm2uyvy/convert.h \
            "$libdir/libppm2uyvy.a" "$libdir/libppm2uyvy.so" "$libdir/libppm2uyvy.so.2" \
            "$libdir/cmake/ppm2uyvy/ppm2uyvy-config.cmake" "$libdir/pkgconfig/ppm2uyvy.pc" \
            share/doc/ppm2uyvy/copyright share/doc/libppm2uyvy2/copyright \
            share/doc/libppm2uyvy-dev/changelog.gz; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
target "$prefix/bin/ppm2uyvy" --version
# Read whole, not piped to grep -q, whose early exit would end man by SIGPIPE.
manual=$(MANWIDTH=80 man -l "$prefix/share/man/man1/ppm2uyvy.1.gz")
# The synopsis, its lines joined (man breaks it where the width falls).
grep -q "\[--format=FORMAT\] \[--fill=unshaped|shaped\] \[--key=FILE\] \[--y4m\] \[--rate=N\[/D\]\] \[--rounding=carry|nearest\] \[--odd=pad|crop\] \[--describe\] \[ppmfile\]" \
  <<<"$(tr -s ' \n' '  ' <<<"$manual")"
# The GStreamer element, where the build has it, beside GStreamer's own.
# Installed in a private prefix, GStreamer loads it with GST_PLUGIN_PATH
# alone: it finds the library through its RUNPATH (here, in a registry of
# its own, as a user resets a stale one).
if [ -e "$build/gst/libgstppm2uyvy.so" ]; then
  plugin="$prefix/$libdir/gstreamer-1.0/libgstppm2uyvy.so"
  [ -e "$plugin" ] || { echo "not installed: the GStreamer element"; exit 1; }
  readelf -d "$plugin" | grep -q 'RUNPATH.*\[\$ORIGIN/\.\.\]' || { echo "the element has no RUNPATH \$ORIGIN/.."; exit 1; }
  # Read whole, not piped to grep -q, whose early exit would end gst-inspect.
  inspected=$(env -u LD_LIBRARY_PATH GST_REGISTRY="$scratch/registry.bin" GST_PLUGIN_PATH="${plugin%/*}" \
              gst-inspect-1.0 ppm2uyvyconvert 2>&1) || { echo "$inspected"; exit 1; }
  grep -q "Filename *$plugin" <<<"$inspected" || { echo "$inspected"; exit 1; }
  echo "the GStreamer element loads from the private prefix with GST_PLUGIN_PATH alone"
fi

# The shared library exports the C interface and nothing else, 2.1.0's
# functions and 2.4.0's in version nodes of their own (readelf
# reads any architecture's objects).
exported=$(readelf --dyn-syms -W "$prefix/$libdir/libppm2uyvy.so.2" |
           awk '$4 == "FUNC" && $7 != "UND" { print $8 }' | sort | tr '\n' ' ')
[ "$exported" = "ppm2uyvy_convert_frame@@PPM2UYVY_2 ppm2uyvy_convert_frame_planes@@PPM2UYVY_2.1 ppm2uyvy_format_name@@PPM2UYVY_2.4 ppm2uyvy_row_bytes@@PPM2UYVY_2.1 ppm2uyvy_strerror@@PPM2UYVY_2 ppm2uyvy_version@@PPM2UYVY_2 " ] ||
  { echo "the shared library exports: $exported"; exit 1; }
readelf -d "$prefix/$libdir/libppm2uyvy.so.2" | grep -q "SONAME.*\[libppm2uyvy.so.2\]"

# The examples' picture as a P6, and what the program makes of it.
bars="$scratch/bars.ppm"
{
  printf 'P6\n64 8\n255\n'
  for _ in $(seq 8); do
    for x in $(seq 0 63); do
      bar=$((7 - x / 8))
      printf "\\$(printf %o $((bar & 2 ? 191 : 0)))\\$(printf %o $((bar & 4 ? 191 : 0)))\\$(printf %o $((bar & 1 ? 191 : 0)))"
    done
  done
} >"$bars"
expected=$(target "$prefix/bin/ppm2uyvy" --matrix=bt709 --chroma-edge=repeat "$bars" | od -An -tx1 | tr -d ' \n')
check() {  # what, then the command whose output must be the expected bytes
  local what=$1
  shift
  local got
  got=$(target "$@" | od -An -tx1 | tr -d ' \n')
  [ "$got" = "$expected" ] || { echo "$what: other bytes than the program's"; exit 1; }
  echo "$what: the program's bytes"
}

cmake -S "$consumer" -B "$scratch/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      -DEXAMPLES="$examples" ${TOOLCHAIN:+-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN"} >/dev/null
cmake --build "$scratch/consumer" >/dev/null
output=$(target "$scratch/consumer/consumer")
[ "$output" = "99 81 211 81 90 82 240 81 " ] || { echo "CMake C++ consumer printed: $output"; exit 1; }
echo "CMake C++ consumer (ppm2uyvy::convert) built against the installed tree and converted correctly"
LD_LIBRARY_PATH="$prefix/$libdir" check "CMake C consumer (ppm2uyvy::ppm2uyvy)" "$scratch/consumer/convert_bgra"

# The installed tree was moved: the .pc file finds it from its own place.
mv "$prefix" "$scratch/moved"
prefix="$scratch/moved"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
flags=$(pkg-config --cflags --libs ppm2uyvy)
static_flags=$(pkg-config --static --cflags --libs ppm2uyvy)
case "$flags $static_flags" in
  *//*) echo "pkg-config gives paths with //: $flags"; exit 1 ;;
esac
# shellcheck disable=SC2086
"$CC" -std=c99 -Wall -Wextra -Wpedantic -Werror "$examples/convert_bgra.c" $flags -o "$scratch/shared"
readelf -d "$scratch/shared" | grep -q "NEEDED.*libppm2uyvy.so.2"
LD_LIBRARY_PATH="$prefix/$libdir" check "C example, shared ($flags)" "$scratch/shared"
# shellcheck disable=SC2086
"$CC" -static -std=c99 -Wall -Wextra -Wpedantic -Werror "$examples/convert_bgra.c" $static_flags -o "$scratch/static"
check "C example, static (cc -static, pkg-config --static)" "$scratch/static"
# The C header compiles as C++11 too, options started from their macro,
# and the row header beside it.
# shellcheck disable=SC2086
"$CXX" -std=c++11 -Wall -Wextra -Wpedantic -Werror -x c++ -fsyntax-only - $flags <<<'#include <ppm2uyvy.h>
int main() {
    ppm2uyvy_options o = PPM2UYVY_OPTIONS_INIT;
    o.matrix = PPM2UYVY_BT709;
    o.chroma_edge = PPM2UYVY_EDGE_REPEAT;
    o.format = PPM2UYVY_V210;
    o.rounding = PPM2UYVY_ROUND_NEAREST;
    return ppm2uyvy_version() == nullptr || o.version != PPM2UYVY_OPTIONS_VERSION;
}'
# shellcheck disable=SC2086
"$CXX" -static -std=c++11 -Wall -Wextra -Wpedantic -Werror "$consumer/consumer.cc" $static_flags -o "$scratch/pc-consumer"
output=$(target "$scratch/pc-consumer")
[ "$output" = "99 81 211 81 90 82 240 81 " ] || { echo "pkg-config C++ consumer printed: $output"; exit 1; }
echo "pkg-config C++ row consumer built in C++11, statically, and converted correctly"

if [ -n "${EMULATOR:-}" ]; then
  echo "Python example skipped: this machine's Python cannot load a library built for another one"
else
  LD_LIBRARY_PATH="$prefix/$libdir" check "Python example through ctypes" python3 "$examples/convert_bgra.py"
fi
