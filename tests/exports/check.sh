#!/usr/bin/env bash
# Compares a library's exported symbols with the committed list; with --imports, the
# symbols it takes from modules without symbol versions (the host engine's) instead.
# To accept a change: bash tests/exports/check.sh [--imports] LIBRARY LIST --update
set -euo pipefail
mode=exports
if [ "$1" = --imports ]; then
  mode=imports
  shift
fi
lib=$1 list=$2
if [ $mode = imports ]; then
  actual=$(nm -D --undefined-only "$lib" | awk '$1 == "U" && $2 !~ /@/ {print $2}' | c++filt | LC_ALL=C sort -u)
else
  # Sanitizer builds add their own bookkeeping symbols, and unoptimised builds emit the
  # standard library's inline objects (namespace std); neither is part of the API.
  actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^__odr_asan' | c++filt | grep -v -E '^([^ (]+ )?std::' |
    LC_ALL=C sort -u)
fi
if [ "${3:-}" = --update ]; then
  printf '%s\n' "$actual" >"$list"
  exit 0
fi
if ! diff -u "$list" <(printf '%s\n' "$actual"); then
  flag=${mode/exports/}
  echo "$mode of $(basename "$lib") differ from $list (lines with + are new, - are lost)." >&2
  echo "If the change is intended: bash tests/exports/check.sh ${flag:+--$flag }$lib $list --update" >&2
  exit 1
fi
