#!/bin/sh
# bench/arm_estimate.sh builds the arm64 loops from the NEON kernels' own
# source and estimates each: every loop of ours gets a figure on every core
# model, so a change to the kernels' templates that breaks it fails here.
set -eu
source_dir=$1
estimate=$("$source_dir/bench/arm_estimate.sh")
for loop in "scalar: 3-byte RGB to UYVY" "scalar: 16-bit RGB to v210" "neon: 3-byte RGB to UYVY" \
            "neon: 4-byte BGRA to UYVY" "neon: grey to UYVY" "neon: 16-bit RGB to UYVY" "neon: 16-bit RGB to v210"; do
  if ! printf '%s\n' "$estimate" | grep -Eq "^$loop +[0-9]+\.[0-9]+ +[0-9]+\.[0-9]+ +[0-9]+\.[0-9]+$"; then
    printf 'no estimate for "%s" on every model:\n%s\n' "$loop" "$estimate" >&2
    exit 1
  fi
done
