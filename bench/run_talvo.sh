#!/usr/bin/env bash
# Builds and runs Talvo's benchmarks: scratch text and string primitives, then UTF-8
# decoding plus XML parsing and UTF-8 conversion against their peers, as tables, then
# the ticker's frame pacing against usleep and clock_nanosleep (about 90 seconds).
# Standard output of the XML run goes to /dev/null: Talvo's parse writes its trace.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target talvo_bench xml_bench ticker_bench >/dev/null
build/release/bench/talvo_bench --benchmark_min_time=0.2 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
out=build/release/bench/xml_results.json
build/release/bench/xml_bench --benchmark_min_time=0.2 --benchmark_out="$out" --benchmark_out_format=json >/dev/null
python3 bench/xml_table.py "$out"
build/release/bench/ticker_bench
