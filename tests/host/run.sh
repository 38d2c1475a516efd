#!/usr/bin/env bash
# The demo host as a user meets it: usage, bad arguments, bad and empty levels, outputs
# that cannot be written, JSON, the picture rendered to PNG, and record and replay.
#
#   bash tests/host/run.sh DEMO_BINARY VERSION
set -euo pipefail
demo=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs the demo; leaves its exit status in $status and all it printed in $out.
run() {
  status=0
  out=$("$demo" "$@" 2>&1) || status=$?
}
# expect STATUS REGEX ARGS...: the demo ends with STATUS and prints a line matching REGEX.
expect() {
  local want=$1 pattern=$2
  shift 2
  run "$@"
  [ "$status" = "$want" ] || fail "$* ended with $status, not $want: $out"
  grep -qE -- "$pattern" <<<"$out" || fail "$* printed no line matching '$pattern': $out"
}

# Fixtures: levels and workloads, good and bad.
printf 'level -1000 -1000 -100 1000 1000 100\n' >"$work/empty.scene"
printf 'level 10 0 0 0 10 10\n' >"$work/inverted.scene"
printf 'level 0 0 0 100 100 100\nbox 1 1 1 -5 5 5\n' >"$work/negative-box.scene"
printf 'level 0 0 0 100 100 100\npawn 1 1 1 5 -5\n' >"$work/negative-pawn.scene"
printf 'box 1 1 1 5 5 5\nlevel 0 0 0 100 100 100\n' >"$work/item-first.scene"
printf 'level 0 0 0 100 100 100\nlevel 0 0 0 100 100 100\n' >"$work/two-levels.scene"
printf '# nothing\n' >"$work/no-level.scene"
workload() { printf 'workload 1\nlevel 0 0 0 1000 1000 1000\nbox 100 100 100 10 10 10\nbox 500 500 500 10 10 10\n%s\n' "$1" >"$work/$2.workload"; }
workload 'hash 0 100 100 100
hash 1 500 500 500
point 100 100 100 1 1 1 ffffffff 0 : 0
radius 0 0 0 2000 ffffffff 1 : 0 1
unhash 1
line 0 0 0 1000 1000 1000 0 0 0 ffffffff 0 : 0' good
workload 'hash 2 0 0 0' actor-out-of-range
workload 'hash 0 100 100 100
hash 1 500 500 500
radius 0 0 0 2000 ffffffff 1 : 1 0' hits-unordered
workload 'unhash 0 extra' trailing-word
workload 'teleport 0' unknown-call
printf 'level 0 0 0 1 1 1\n' >"$work/not-a.workload"
printf 'workload 2\nlevel 0 0 0 1 1 1\n' >"$work/format-2.workload"

while IFS='|' read -r want pattern args; do
  [ -n "$want" ] || continue
  # shellcheck disable=SC2086  # the arguments are split on purpose
  expect "$want" "$pattern" $args
done <<EOF
0|^usage: voxtrel-demo|--help
0|--svg-layer Z|-h
0|^voxtrel-demo $version\$|--version
2|--frames: not a number: abc|--frames abc
2|--random: not a number: abc|--random abc
2|--actors: not a number: abc|--random 1 --actors abc
2|--random: out of range \(0 to 4294967295\): 99999999999|--random 99999999999
2|--actors: out of range|--random 1 --actors -3
2|--frames: not a whole number: 1e3|--frames 1e3
2|--frames: not a number: abc|--frames=abc
2|--verify takes no value|--verify=yes
2|--frames needs a value|--frames
2|unknown option --bogus|--bogus
2|--actors needs --random|--actors 5
2|--scene and --random name two levels|--scene $work/empty.scene --random 1
2|--replay brings its own level|--replay $work/good.workload --random 1
2|it takes no --frames|--replay $work/good.workload --frames 3
2|cannot be used together|--replay $work/good.workload --record $work/x.workload
2|--svg-layer needs --svg|--svg-layer 2
2|--brushes needs --map|--brushes
2|--scale needs --map|--scale 2
2|--scale: not a number: big|--map x.bsp --scale big
2|--scale: out of range \(0.01 to 100\): 0|--map x.bsp --scale 0
2|--scene and --map name two levels|--scene $work/empty.scene --map x.bsp
1|cannot open /nonexistent/map.bsp|--map /nonexistent/map.bsp
1|empty.scene: |--map $work/empty.scene
2|the grid has layers 0 to 7: 9|--frames 0 --svg $work/layer.svg --svg-layer 9
1|cannot write /nonexistent/dir/x.svg: No such file|--frames 1 --svg /nonexistent/dir/x.svg
1|cannot write /nonexistent/dir/x.json|--frames 1 --json /nonexistent/dir/x.json
1|cannot write /nonexistent/dir/x.workload|--frames 1 --record /nonexistent/dir/x.workload
1|cannot load /nonexistent/plugin.so|--plugin /nonexistent/plugin.so
1|cannot open /nonexistent/level.scene|--scene /nonexistent/level.scene
1|inverted.scene:1: level bounds inverted|--scene $work/inverted.scene
1|negative-box.scene:2: negative half-size|--scene $work/negative-box.scene
1|negative-pawn.scene:2: negative radius or height|--scene $work/negative-pawn.scene
1|item-first.scene:1: an item before the level line|--scene $work/item-first.scene
1|two-levels.scene:2: a second level line|--scene $work/two-levels.scene
1|no-level.scene: no level line|--scene $work/no-level.scene
1|actor-out-of-range.workload:5: cannot read "hash 2 0 0 0"|--replay $work/actor-out-of-range.workload
1|hits-unordered.workload:7: cannot read|--replay $work/hits-unordered.workload
1|trailing-word.workload:5: cannot read|--replay $work/trailing-word.workload
1|unknown-call.workload:5: cannot read|--replay $work/unknown-call.workload
1|not-a.workload:1: not a workload|--replay $work/not-a.workload
1|format 2 is not known|--replay $work/format-2.workload
0|checked against a brute-force scan: all agree|--verify --frames 5 --scene $work/empty.scene --svg $work/empty.svg
0|checked against a brute-force scan: all agree|--verify --frames 3 --random 3 --actors 0
0|every answer as recorded|--replay $work/good.workload --verify
0|^ran 2 frames|--frames=2 --scene=$work/empty.scene
EOF
run --frames 1 --svg /nonexistent/dir/x.svg
! grep -q '^wrote' <<<"$out" || fail "an unwritten picture reported as written"

# The engine's log lines, and --quiet without them.
run --frames 1 --scene "$here/../../host/scenes/courtyard.scene"
grep -q '^  engine log: \[VX\] ' <<<"$out" || fail "no engine log lines: $out"
run --frames 1 --quiet --scene "$here/../../host/scenes/courtyard.scene"
! grep -q '^  engine log:' <<<"$out" || fail "--quiet printed engine log lines"
grep -q 'engine log lines left out' <<<"$out" || fail "--quiet does not say what it left out"

# A run killed while piped keeps the lines it printed.
status=$( (timeout -s KILL 2 "$demo" --random 1 --actors 20000 --frames 1000000 --quiet >"$work/killed.txt" 2>&1; echo $?) 2>/dev/null)
[ "$status" = 137 ] || fail "the long run ended by itself ($status)"
grep -q '^level: random scene 1, 20000 actors' "$work/killed.txt" || fail "a killed run lost its output: $(cat "$work/killed.txt")"

# The table beside the brute-force scan, and the same figures as JSON.
expect 0 'all agree' --verify --frames 4 --json "$work/run.json" --scene "$here/../../host/scenes/courtyard.scene"
grep -qE '^trace +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+ +[0-9.]+x ' <<<"$out" || fail "no scan and speed-up columns: $out"
grep -qE '^radius check( +[0-9.x]+){7} +- ' <<<"$out" || fail "the radius check's exact tests are not '-': $out"
grep -q 'makes no' <<<"$out" || fail "no footnote on candidates and exact tests"
python3 - "$work/run.json" "$version" <<'PY' || fail "JSON: $(cat "$work/run.json")"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["build"]["version"] == sys.argv[2]
assert d["scene"]["actors"] == 15 and d["scene"]["frames"] == 4
assert d["verify"] == {"checked": d["verify"]["checked"], "differ": 0} and d["verify"]["checked"] > 0
kinds = {c["kind"]: c for c in d["calls"]}
assert {"trace", "point check", "radius check", "encroachment", "add actor"} <= kinds.keys()
assert "exact_tests_per_query" not in kinds["radius check"] and "exact_tests_per_query" in kinds["trace"]
assert all(c["p50_ns"] <= c["p99_ns"] for c in d["calls"])
assert all("scan_mean_ns" in c for c in d["calls"] if "candidates_per_query" in c)
PY

# Record a run and replay it: every answer as recorded; a changed answer is reported
# with its call and fails the replay.
expect 0 'recorded' --frames 3 --record "$work/courtyard.workload" --scene "$here/../../host/scenes/courtyard.scene"
expect 0 'every answer as recorded' --replay "$work/courtyard.workload" --verify
python3 - "$work/courtyard.workload" "$work/changed.workload" <<'PY'
import sys
lines = open(sys.argv[1]).read().splitlines()
n = next(i for i, l in enumerate(lines) if l.startswith("point ") and l.endswith(":"))
lines[n] += " 3"
open(sys.argv[2], "w").write("\n".join(lines) + "\n")
print(n + 1, file=open(sys.argv[2] + ".line", "w"))
PY
expect 3 "^replay: line $(cat "$work/changed.workload.line"): point check at .*: recorded 3; now none" --replay "$work/changed.workload"
grep -q '1 answers differ from the recording' <<<"$out" || fail "replay summary: $out"

# The picture renders, for the column sums and for one layer.
for layer in "" "--svg-layer 1"; do
  # shellcheck disable=SC2086
  expect 0 "^wrote $work/arena.svg" --frames 2 --quiet --svg "$work/arena.svg" $layer
  grep -q 'default arena: 1593 actors' "$work/arena.svg" || fail "picture title"
  grep -q 'X (units)' "$work/arena.svg" || fail "picture axes"
  rsvg-convert -o "$work/arena.png" "$work/arena.svg" || fail "the picture does not render ($layer)"
  python3 - "$work/arena.png" <<'PY' || fail "rendered picture too small"
import struct, sys
width, height = struct.unpack(">II", open(sys.argv[1], "rb").read()[16:24])
assert width >= 900 and height >= 900, (width, height)
PY
done
rsvg-convert -o "$work/empty.png" "$work/empty.svg" || fail "the empty level's picture does not render"
echo "demo host: ok"
