#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test four times: in the optimised
# build, under AddressSanitizer and UndefinedBehaviorSanitizer, optimised across units at
# link time (which also checks that no type is defined twice), and built with clang.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
for preset in release asan lto clang; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
