#!/usr/bin/env bash
# Builds the benchmark and prints its tables: the scenes and queries described, ns per
# operation warm and cold for Voxtrel and each peer, candidates and exact tests per
# query, the real levels as geometric means, and Voxtrel's time over the best peer's.
# Progress goes to standard error as the scenes are run.
#   bash bench/run.sh [--maps] [extra Google Benchmark flags, e.g. --benchmark_filter=^map/]
#   --maps: a row per real level as well as their means
# With --benchmark_repetitions=N the tables show the median of the N runs of each row.
# bench/count.sh counts instructions and cache misses per query under callgrind instead.
set -euo pipefail
cd "$(dirname "$0")/.."
table_flags=()
if [ "${1:-}" = --maps ]; then table_flags=(--maps); shift; fi
bash tools/setup.sh
# Bullet's tree is built from Debian's source with the benchmark's flags where the source
# package can be fetched; otherwise Debian's own library is measured, and the table says so.
bullet_source=$(bash bench/bullet_source.sh build/bullet-source 2>/dev/null) || bullet_source=
bullet_build="Debian's library"
[ -n "$bullet_source" ] && bullet_build="$bullet_source"
echo "run.sh: building (Bullet's tree from $bullet_build)" >&2
cmake --preset release -DBULLET_SOURCE="$bullet_source" >/dev/null
cmake --build --preset release -j "$(nproc)" --target voxtrel_bench >/dev/null
bench=build/release/bench/voxtrel_bench
out=build/release/bench/results.json
total=$("$bench" --benchmark_list_tests "$@" | wc -l)
echo "run.sh: $total rows; each scene is built, checked against the brute-force scan, then timed" >&2
# The console rows only feed the progress lines; the table is made from the JSON file.
# Debian's Google Benchmark calls itself a DEBUG build (its own timing loop is built
# without NDEBUG; the code measured is ours, built for release): that line is dropped.
# With --benchmark_repetitions a row prints once per statistic (NAME_mean, NAME_median...).
scene= rows=0 last=
while read -r name _; do
  case $name in */*/*) ;; *) continue ;; esac
  for statistic in _mean _median _stddev _cv; do name=${name%"$statistic"}; done
  [ "$name" = "$last" ] && continue
  last=$name rows=$((rows + 1))
  if [ "${name%%/*}" != "$scene" ]; then
    scene=${name%%/*}
    printf 'run.sh: [%4d/%d] %ss  %s\n' "$rows" "$total" "$SECONDS" "$scene" >&2
  fi
done < <("$bench" --benchmark_min_time=0.1 --benchmark_color=false --benchmark_out="$out" \
  --benchmark_out_format=json "$@" 2> >(grep -v "Library was built as DEBUG" >&2))
if [ "$rows" -ne "$total" ]; then
  echo "run.sh: the benchmark stopped after $rows of $total rows" >&2
  exit 1
fi
echo "run.sh: done in ${SECONDS}s" >&2
python3 bench/table.py "$out" "${table_flags[@]}"
