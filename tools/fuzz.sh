#!/usr/bin/env bash
# Builds a libFuzzer target with clang (32-bit, AddressSanitizer and UBSan) and runs it on
# its committed corpus, adding the new inputs it finds there.
#   bash tools/fuzz.sh TARGET [SECONDS]      TARGET: utf8, xml, uri, timestamp, http, bsp or workload; default 600 seconds
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
target=$1 seconds=${2:-600}
out=build/fuzz
mkdir -p "$out" "fuzz/corpus/$target"
sources=(talvo/src/*.cpp)
# The map reader is the demo host's, not Talvo's.
[ "$target" = bsp ] && sources=(host/BspMap.cpp)
[ "$target" = workload ] && sources=(host/Workload.cpp host/Scene.cpp engine/*.cpp)
clang++ -m32 -msse2 -mfpmath=sse -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -Italvo/include -Italvo/src -Ihost -Iengine/include -Ivoxtrel/include "fuzz/${target}_fuzz.cpp" "${sources[@]}" -o "$out/${target}_fuzz"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A failed allocation is a result the code handles (an announced 2 GB body, say), not a
# finding: the allocator returns null, and no allocation a 32-bit process can ask for
# trips libFuzzer's limit.
export ASAN_OPTIONS=allocator_may_return_null=1
"$out/${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -malloc_limit_mb=4096 "$work" "fuzz/corpus/$target" \
  >"$out/${target}.log" 2>&1 || { tail -n 40 "$out/${target}.log"; exit 1; }
# Keep the corpus small: merge what was found into the committed folder.
"$out/${target}_fuzz" -merge=1 "fuzz/corpus/$target" "$work" >>"$out/${target}.log" 2>&1
tail -n 3 "$out/${target}.log"
