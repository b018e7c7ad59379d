#!/usr/bin/env bash
# Builds the .deb, lists it, unpacks it into a scratch root and runs the
# packaged program there.
set -euo pipefail
build=$1
sample=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
package=$(ls "$scratch"/package/ppm2uyvy_*_*.deb)
contents=$(dpkg-deb -c "$package")
echo "$contents"
grep -q '\./usr/bin/ppm2uyvy$' <<<"$contents"
grep -q '\./usr/share/man/man1/ppm2uyvy\.1\.gz$' <<<"$contents"
[ "$(dpkg-deb -f "$package" Package)" = ppm2uyvy ]
[ "$(dpkg-deb -f "$package" Version)" = 1.0.0 ]
dpkg-deb -f "$package" Depends | grep -q libc6

dpkg -x "$package" "$scratch/root"
cmp <("$scratch/root/usr/bin/ppm2uyvy" "$sample") <("$build/ppm2uyvy" "$sample")
echo "packaged program converts the sample like the build"
