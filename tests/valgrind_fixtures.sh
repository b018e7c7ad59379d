#!/usr/bin/env bash
# Runs the program under valgrind's memcheck over every fixture file in the
# given folders, from a named file and from standard input; any memory error
# fails the test.
set -u
program=$1
shift
report=$(mktemp)
trap 'rm -f "$report"' EXIT
failures=0
runs=0
for folder in "$@"; do
  for fixture in "$folder"/*; do
    for mode in file stdin; do
      if [ "$mode" = file ]; then
        valgrind -q --error-exitcode=99 "$program" "$fixture" >/dev/null 2>"$report"
      else
        valgrind -q --error-exitcode=99 "$program" <"$fixture" >/dev/null 2>"$report"
      fi
      status=$?
      runs=$((runs + 1))
      if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
        echo "memcheck: $fixture ($mode): status $status"
        cat "$report"
        failures=$((failures + 1))
      fi
    done
  done
done
echo "memcheck: $runs runs, $failures with errors"
[ "$failures" -eq 0 ] && [ "$runs" -gt 0 ]
