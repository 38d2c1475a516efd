#!/usr/bin/env bash
# Builds the benchmarks and prints one table: ns per operation for Voxtrel and each
# peer, candidates and exact tests per query, and Voxtrel's time over the best peer's.
#   bash bench/run.sh [extra Google Benchmark flags, e.g. --benchmark_filter=^map/]
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target voxtrel_bench >/dev/null
out=build/release/bench/results.json
build/release/bench/voxtrel_bench --benchmark_min_time=0.1 --benchmark_format=json --benchmark_out="$out" \
  --benchmark_out_format=json "$@" >/dev/null
python3 bench/table.py "$out"
