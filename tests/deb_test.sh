#!/usr/bin/env bash
# Builds the .debs as a distribution would (installed under /usr, the C++
# runtime linked dynamically): ppm2uyvy, libppm2uyvy2 and libppm2uyvy-dev,
# and gstreamer1.0-ppm2uyvy where the build has the GStreamer element.
# Checks their contents and control fields, holds them to lintian (no error
# or warning; the pedantic and informational tags are listed), then unpacks
# them into a scratch root, runs the packaged program there, and builds the
# C example against the packaged library, and has GStreamer load the
# packaged element.
set -euo pipefail
source=$1
reference=$2  # the test build's program, for the same bytes
gstreamer=${3:-}  # "gstreamer" if the build has the element
sample="$source/samples/mandelbrot.ppm"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake -S "$source" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DPPM2UYVY_STATIC_RUNTIME=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$scratch/build" >/dev/null
(cd "$scratch/build" && cpack -G DEB -B "$scratch/package" >/dev/null 2>&1)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
declare -A contents=(
  [ppm2uyvy]="usr/bin/ppm2uyvy usr/share/man/man1/ppm2uyvy.1.gz usr/share/doc/ppm2uyvy/copyright
              usr/share/doc/ppm2uyvy/changelog.gz"
  [libppm2uyvy2]="usr/lib/$multiarch/libppm2uyvy.so.2.5.0 usr/lib/$multiarch/libppm2uyvy.so.2
                  usr/share/doc/libppm2uyvy2/copyright usr/share/doc/libppm2uyvy2/changelog.gz"
  [gstreamer1.0-ppm2uyvy]="usr/lib/$multiarch/gstreamer-1.0/libgstppm2uyvy.so
                          usr/share/doc/gstreamer1.0-ppm2uyvy/copyright
                          usr/share/doc/gstreamer1.0-ppm2uyvy/changelog.gz"
  [libppm2uyvy-dev]="usr/include/ppm2uyvy.h usr/include/ppm2uyvy/convert.h usr/lib/$multiarch/libppm2uyvy.a
                     usr/lib/$multiarch/libppm2uyvy.so usr/lib/$multiarch/pkgconfig/ppm2uyvy.pc
                     usr/lib/$multiarch/cmake/ppm2uyvy/ppm2uyvy-config.cmake
                     usr/share/doc/libppm2uyvy-dev/copyright usr/share/doc/libppm2uyvy-dev/changelog.gz"
)
[ "$gstreamer" = gstreamer ] || unset 'contents[gstreamer1.0-ppm2uyvy]'
for name in "${!contents[@]}"; do
  package="$scratch/package/${name}_2.5.0_$arch.deb"
  listing=$(dpkg-deb -c "$package")
  for path in ${contents[$name]}; do
    grep -q "\./$path\( ->.*\)\?\$" <<<"$listing" || { echo "not in $name: $path"; exit 1; }
  done
  [ "$(dpkg-deb -f "$package" Package)" = "$name" ]
  [ "$(dpkg-deb -f "$package" Version)" = 2.5.0 ]
  echo "$name: $(dpkg-deb -f "$package" Section), depends on $(dpkg-deb -f "$package" Depends)"
done
grep -q "libppm2uyvy2 (= 2.5.0)" <<<"$(dpkg-deb -f "$scratch/package/libppm2uyvy-dev_2.5.0_$arch.deb" Depends)"
grep -q libstdc++6 <<<"$(dpkg-deb -f "$scratch/package/ppm2uyvy_2.5.0_$arch.deb" Depends)"
if [ "$gstreamer" = gstreamer ]; then
  depends=$(dpkg-deb -f "$scratch/package/gstreamer1.0-ppm2uyvy_2.5.0_$arch.deb" Depends)
  for needed in "libppm2uyvy2 (>= 2.5.0)" libgstreamer1.0-0 libgstreamer-plugins-base1.0-0; do
    grep -qF "$needed" <<<"$depends" || { echo "gstreamer1.0-ppm2uyvy does not depend on $needed"; exit 1; }
  done
fi
# The library's control files: shlibs and the ldconfig trigger, no scripts.
control=$(dpkg-deb --ctrl-tarfile "$scratch/package/libppm2uyvy2_2.5.0_$arch.deb" | tar t | sort | tr '\n' ' ')
[ "$control" = "./control ./md5sums ./shlibs ./triggers " ] || { echo "library control files: $control"; exit 1; }

lintian --fail-on error,warning --display-level '>=pedantic' --info "$scratch"/package/*.deb 2>&1 |
  grep -v 'running with root privileges' || true
lintian --fail-on error,warning "$scratch"/package/*.deb >/dev/null 2>&1 ||
  { echo "lintian: errors or warnings (above)"; exit 1; }

root="$scratch/root"
for package in "$scratch"/package/*.deb; do dpkg -x "$package" "$root"; done
file "$root/usr/bin/ppm2uyvy" | grep -q ', stripped'
cmp <("$root/usr/bin/ppm2uyvy" "$sample") <("$reference" "$sample")
echo "packaged program converts the sample like the build"
flags=$(PKG_CONFIG_PATH="$root/usr/lib/$multiarch/pkgconfig" pkg-config --cflags --libs ppm2uyvy)
# shellcheck disable=SC2086
cc -std=c99 -Wall -Werror "$source/doc/examples/convert_bgra.c" $flags -o "$scratch/example"
cmp <(LD_LIBRARY_PATH="$root/usr/lib/$multiarch" "$scratch/example") \
    <("$root/usr/bin/ppm2uyvy" --matrix=bt709 --chroma-edge=repeat <(
        python3 -c 'import sys
sys.stdout.buffer.write(b"P6\n64 8\n255\n" + bytes(
    v for _ in range(8) for x in range(64) for v in (
        191 if (7 - x // 8) & 2 else 0, 191 if (7 - x // 8) & 4 else 0, 191 if (7 - x // 8) & 1 else 0)))'))
echo "the C example built against the packages converts like the program"

if [ "$gstreamer" = gstreamer ]; then
  file "$root/usr/lib/$multiarch/gstreamer-1.0/libgstppm2uyvy.so" | grep -q ', stripped'
  export GST_REGISTRY="$scratch/registry.bin"
  # Read whole, not piped to grep -q: an early exit would end gst-inspect
  # by SIGPIPE, a failure under pipefail.
  inspected=$(LD_LIBRARY_PATH="$root/usr/lib/$multiarch" GST_PLUGIN_PATH="$root/usr/lib/$multiarch/gstreamer-1.0" \
              gst-inspect-1.0 ppm2uyvyconvert)
  grep -q "Filename *$root/usr/lib/$multiarch/gstreamer-1.0/libgstppm2uyvy.so" <<<"$inspected"
  echo "GStreamer loads the packaged element"
fi
