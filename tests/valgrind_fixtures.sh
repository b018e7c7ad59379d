#!/usr/bin/env bash
# Runs the program under valgrind's memcheck over one fixture file, from a
# named file and from standard input; any memory error fails the test (the
# program's own status may be 0 or 1: many fixtures are bad input).
set -u
program=$1
fixture=$2
report=$(mktemp)
trap 'rm -f "$report"' EXIT
failures=0
for mode in file stdin; do
  if [ "$mode" = file ]; then
    valgrind -q --error-exitcode=99 "$program" "$fixture" >/dev/null 2>"$report"
  else
    valgrind -q --error-exitcode=99 "$program" <"$fixture" >/dev/null 2>"$report"
  fi
  status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
    echo "memcheck: $fixture ($mode): status $status"
    cat "$report"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
