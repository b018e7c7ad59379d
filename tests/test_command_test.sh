#!/bin/sh
# The test command cannot pass having run nothing: every build it configures
# turns testing on (the quick start caches it off in build/), and every ctest
# it runs fails where it finds no test.
set -eu
script=$1/scripts/test.sh
status=0
grep -n 'cmake -B' "$script" | grep -v -- '-DBUILD_TESTING=ON' >&2 && {
  echo "these configure a build without turning testing on" >&2
  status=1
}
# ctest run as a command, not named in a message for running it again.
grep -nE '^\s*([A-Z_]+=\S* )*ctest ' "$script" | grep -v -- '--no-tests=error' >&2 && {
  echo "these run ctest without failing when no test is found" >&2
  status=1
}
# And ctest does fail on a build with no tests.
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT
if ctest --test-dir "$empty" --no-tests=error >/dev/null 2>&1; then
  echo "ctest --no-tests=error passes where no test is found" >&2
  status=1
fi
exit $status
