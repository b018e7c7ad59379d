#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks what lands where, and
# builds and runs a small consumer of the installed converter twice: as a
# CMake project, and with pkg-config as the compiler flags, in C++11.
set -euo pipefail
build=$1
consumer=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
for file in bin/ppm2uyvy share/man/man1/ppm2uyvy.1.gz include/ppm2uyvy/convert.h \
            "$libdir/cmake/ppm2uyvy/ppm2uyvy-config.cmake" "$libdir/pkgconfig/ppm2uyvy.pc" \
            share/doc/ppm2uyvy/copyright share/doc/ppm2uyvy/changelog.gz; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
"$prefix/bin/ppm2uyvy" --version
MANWIDTH=80 man -l "$prefix/share/man/man1/ppm2uyvy.1.gz" | grep -q "\[--order=uyvy|yuyv|yvyu|vyuy\] \[--odd=pad|crop\] \[ppmfile\]"

expected="99 81 211 81 90 82 240 81 "
cmake -S "$consumer" -B "$scratch/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
output=$("$scratch/consumer/consumer")
[ "$output" = "$expected" ] || { echo "CMake consumer printed: $output"; exit 1; }
echo "CMake consumer built against the installed tree and converted correctly"

# The installed tree was moved: the .pc file finds it from its own place.
mv "$prefix" "$scratch/moved"
flags=$(PKG_CONFIG_PATH="$scratch/moved/$libdir/pkgconfig" pkg-config --cflags --libs ppm2uyvy)
# shellcheck disable=SC2086
g++ -std=c++11 -Wall -Wextra -Wpedantic -Werror "$consumer/consumer.cc" $flags -o "$scratch/pc-consumer"
output=$("$scratch/pc-consumer")
[ "$output" = "$expected" ] || { echo "pkg-config consumer printed: $output"; exit 1; }
echo "pkg-config consumer ($flags) built in C++11 and converted correctly"
