#!/usr/bin/env bash
# The man page must pass both linters without a word: groff's warnings and
# mandoc's lint.
set -u
page=$1
status=0
for linter in "groff -man -ww -z" "mandoc -T lint"; do
  out=$($linter "$page" 2>&1)
  if [ $? -ne 0 ] || [ -n "$out" ]; then
    echo "$linter:"
    echo "$out"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "groff and mandoc: no warnings"
exit "$status"
