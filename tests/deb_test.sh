#!/usr/bin/env bash
# Builds the .deb as a distribution would (the C++ runtime linked
# dynamically), checks its contents and control fields, holds it to lintian
# (no error or warning; the pedantic and informational tags are listed),
# then unpacks it into a scratch root and runs the packaged program there.
set -euo pipefail
source=$1
reference=$2  # the test build's program, for the same bytes
sample="$source/samples/mandelbrot.ppm"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake -S "$source" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DPPM2UYVY_STATIC_RUNTIME=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$scratch/build" >/dev/null
(cd "$scratch/build" && cpack -G DEB -B "$scratch/package" >/dev/null)
package=$(ls "$scratch"/package/ppm2uyvy_*_*.deb)
contents=$(dpkg-deb -c "$package")
echo "$contents"
for path in usr/bin/ppm2uyvy usr/share/man/man1/ppm2uyvy.1.gz \
            usr/share/doc/ppm2uyvy/copyright usr/share/doc/ppm2uyvy/changelog.gz; do
  grep -q "\./$path\$" <<<"$contents" || { echo "not in the package: $path"; exit 1; }
done
[ "$(dpkg-deb -f "$package" Package)" = ppm2uyvy ]
[ "$(dpkg-deb -f "$package" Version)" = 1.0.0 ]
depends=$(dpkg-deb -f "$package" Depends)
echo "Depends: $depends"
grep -q libc6 <<<"$depends"
grep -q libstdc++6 <<<"$depends"

lintian --fail-on error,warning --display-level '>=pedantic' --info "$package" 2>&1 |
  grep -v 'running with root privileges' || true
lintian --fail-on error,warning "$package" >/dev/null 2>&1 ||
  { echo "lintian: errors or warnings (above)"; exit 1; }

dpkg -x "$package" "$scratch/root"
file "$scratch/root/usr/bin/ppm2uyvy" | grep -q ', stripped'
cmp <("$scratch/root/usr/bin/ppm2uyvy" "$sample") <("$reference" "$sample")
echo "packaged program converts the sample like the build"
