#!/usr/bin/env bash
# Builds and runs Talvo's benchmarks against their peers and ends with one table of
# ratios (about 2.5 minutes; progress goes to standard error).
#
#   bash bench/run_talvo.sh
#
# BENCH_CPU=N pins the two timing programs to core N (the ticker runs unpinned: its busy
# rounds load every core on purpose).
set -euo pipefail
cd "$(dirname "$0")/.."
step() { echo "[$1/5] $2" >&2; }

step 1 "setting up and building the benchmarks (release)"
bash tools/setup.sh >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target talvo_bench xml_bench ticker_bench >/dev/null

pin=()
if [ -n "${BENCH_CPU:-}" ]; then pin=(taskset -c "$BENCH_CPU"); fi
out=build/release/bench
# Console output is set aside: each program's figures go to a JSON file, and the table is
# built from those. (That also hides the "Library was built as DEBUG" banner of Debian's
# Google Benchmark, which concerns the library's own build, not the code it times.)
# Repetitions run interleaved, so a change in the machine's load falls on both sides of
# each ratio alike; the table takes their medians.
runs=(--benchmark_repetitions=3 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
  --benchmark_out_format=json)
# quietly LOG COMMAND...: runs COMMAND with its console output in LOG, shown if it fails.
quietly() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
}

step 2 "string primitives and scratch text against glibc and malloc: 14-byte and 1 KiB texts (about 20 s)"
quietly "$out/talvo_bench.log" "${pin[@]}" "$out/talvo_bench" --benchmark_min_time=0.2 "${runs[@]}" \
  --benchmark_out="$out/talvo_results.json"

step 3 "XML and UTF-8 against rapidxml, pugixml, expat, iconv and mbstowcs (about 60 s)"
echo "      documents: the gateway description of bench/data/gateway.xml (3 KB), 1 MB of elements" >&2
echo "      with their content in attributes, 1 MB of paragraphs of French and English text;" >&2
echo "      UTF-8 texts: 64 KiB each of ASCII, of Latin text (accents every few letters), of CJK" >&2
# Standard output goes to /dev/null: Talvo's parse writes its trace there.
quietly "$out/xml_bench.log" sh -c '"$@" >/dev/null' xml_bench "${pin[@]}" "$out/xml_bench" --benchmark_min_time=0.2 \
  "${runs[@]}" --benchmark_out="$out/xml_results.json"

step 4 "frame ticker against usleep and clock_nanosleep: 600 frames at 60 and 120 Hz, idle and with every core busy (about 40 s)"
quietly "$out/ticker_bench.log" sh -c '"$@" >"$0"' "$out/ticker_results.txt" "$out/ticker_bench"

step 5 "table"
python3 bench/talvo_table.py "$out/talvo_results.json" "$out/xml_results.json" "$out/ticker_results.txt"
