#!/usr/bin/env bash
# Compares a library's exported symbols with the committed list.
# To accept a change of exports: bash tests/exports/check.sh LIBRARY LIST --update
set -euo pipefail
lib=$1 list=$2
# Sanitizer builds add their own bookkeeping symbols, and unoptimised builds emit the
# standard library's inline objects (namespace std); neither is part of the API.
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^__odr_asan' | c++filt | grep -v -E '^([^ (]+ )?std::' |
  LC_ALL=C sort -u)
if [ "${3:-}" = --update ]; then
  printf '%s\n' "$actual" >"$list"
  exit 0
fi
if ! diff -u "$list" <(printf '%s\n' "$actual"); then
  echo "exports of $(basename "$lib") differ from $list (lines with + are new, - are lost)." >&2
  echo "If the change is intended: bash tests/exports/check.sh $lib $list --update" >&2
  exit 1
fi
