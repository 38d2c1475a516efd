#!/usr/bin/env bash
# Counts what each query costs instead of timing it: the benchmark's rows run under
# callgrind, each query counted alone (warm, then with the caches evicted before it), and
# bench/count.py prints instructions per query for every peer, Voxtrel's instructions by
# part (fixed, line tables, cell walk, list scan, validity, pre-test, exact tests, result
# records), candidates and exact tests per query, and data cache misses per query.
#   bash bench/count.sh [--ops REGEX] [--queries N] [--jobs N] [--ll SIZE,WAYS,LINE] [--tlb]
#                       [--bench FILE --out DIR] [SCENE...]
#   --ops: the operations, e.g. 'point|trace4096' (all by default); --queries: per row
#   (256); --jobs: scenes counted at once (4); --bench: a built voxtrel_count to run
#   (nothing is set up or built then) and --out the folder for its dumps; --ll: another
#   last level to simulate, e.g. the shared cache (16777216,16,64); --tlb: the data
#   caches simulated with 4 KiB lines as this machine's data TLBs (64 pages, fully
#   associative; 2,048 pages, 8-way), so that a miss is a page the TLB did not hold and a
#   cold miss a page the query touched. Default scenes:
#   map, dense, clustered, the density series scale500..scale32000 and four real levels
#   with and without brushes.
# The simulated caches are this machine's first-level data cache and, as the last level,
# the core's own second-level cache, so that a miss means the shared cache or memory.
# Warm misses depend on how many queries share the caches: --queries 1024 is what the
# timed rows cycle through (four times slower to count).
set -euo pipefail
cd "$(dirname "$0")/.."

# SIZE,WAYS,LINE of this machine's cache at LEVEL of TYPE, or FALLBACK.
cache() {
  for index in /sys/devices/system/cpu/cpu0/cache/index*; do
    [ "$(cat "$index/level")" = "$1" ] && [ "$(cat "$index/type")" = "$2" ] || continue
    local size
    size=$(cat "$index/size")
    echo "$((${size%K} * 1024)),$(cat "$index/ways_of_associativity"),$(cat "$index/coherency_line_size")"
    return
  done
  echo "$3"
}

# One valgrind run per scene, into its own folder.
count_scene() {
  local index=$1 scene=$2 dir
  dir="$out/$index-${scene//:/_}"
  mkdir -p "$dir"
  valgrind --tool=callgrind --instr-atstart=no --collect-atstart=no --cache-sim=yes --D1="$d1" --LL="$ll" \
    --dump-instr=yes --separate-callers=2 --callgrind-out-file="$dir/out.%p" \
    "$bench" --queries="$queries" --benchmark_filter="^$scene/($ops)/" \
    --benchmark_out="$dir/results.json" --benchmark_out_format=json >/dev/null 2>"$dir/log" ||
    { echo "count.sh: $scene failed, see $dir/log" >&2; return 1; }
  echo "count.sh: $scene in ${SECONDS}s" >&2
}

main() {
  ops='[a-z0-9]+' queries=256 jobs=4 scenes=() bench= out=build/release/bench/count d1= ll=
  while [ $# -gt 0 ]; do
    case $1 in
      --ops) ops=$2; shift 2 ;;
      --queries) queries=$2; shift 2 ;;
      --jobs) jobs=$2; shift 2 ;;
      --bench) bench=$2; shift 2 ;;
      --out) out=$2; shift 2 ;;
      --ll) ll=$2; shift 2 ;;
      --tlb) d1=262144,64,4096 ll=8388608,8,4096; shift ;;
      *) scenes+=("$1"); shift ;;
    esac
  done
  if [ ${#scenes[@]} -eq 0 ]; then
    scenes=(map dense clustered scale500 scale2000 scale8000 scale32000)
    for level in oa_dm1 oa_ctf2 aggressor kaos2; do scenes+=("real:$level" "realb:$level"); done
  fi
  # The folder is cleared for the new dumps: only one that an earlier count made (its
  # copy of the library shows it) or an empty one, never anything else that has the name.
  if [ -e "$out" ] && ! { [ -d "$out" ] && { [ -e "$out/libVoxtrel.so" ] || [ -z "$(ls -A "$out")" ]; }; }; then
    echo "count.sh: $out holds no earlier count; name a new folder with --out" >&2
    return 1
  fi
  if [ -z "$bench" ]; then
    bash tools/setup.sh
    bullet_source=$(bash bench/bullet_source.sh build/bullet-source 2>/dev/null) || bullet_source=
    cmake --preset release -DBULLET_SOURCE="$bullet_source" >/dev/null
    cmake --build --preset release -j "$jobs" --target voxtrel_count >/dev/null
    bench=build/release/bench/voxtrel_count
  fi
  [ -n "$d1" ] || d1=$(cache 1 Data 32768,8,64)
  [ -n "$ll" ] || ll=$(cache 2 Unified 524288,8,64)
  rm -rf "$out"
  mkdir -p "$out"
  # The library as counted, for placing its addresses after it has been built again.
  cp "$(ldd "$bench" | awk '/libVoxtrel/ { print $3 }')" "$out/libVoxtrel.so"
  echo "count.sh: ${#scenes[@]} scenes, $jobs at a time, $queries queries per row; D1 $d1, LL $ll" >&2
  export -f count_scene
  export bench out ops queries d1 ll
  for i in "${!scenes[@]}"; do printf '%02d\n%s\n' "$i" "${scenes[$i]}"; done |
    xargs -d '\n' -n 2 -P "$jobs" bash -c 'count_scene "$0" "$1"'
  python3 bench/count.py "$out"
}

# All read before it runs: the script may be edited while a long count goes on.
main "$@"
