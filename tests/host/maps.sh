#!/usr/bin/env bash
# Every map of the installed arena game's map archive as a level: the demo's answers on
# it, with and without the world's brushes as actors, agree with the brute-force scan,
# and its picture renders.
#
#   bash tests/host/maps.sh DEMO_BINARY MAPS.pk3
set -euo pipefail
demo=$1
pk3=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -r "$pk3" ] || fail "no map archive $pk3 (tools/setup.sh installs it)"
# The maps are taken out of the archive once, here, rather than by each run.
mapfile -t maps < <(python3 -c '
import os, sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
for n in archive.namelist():
    if n.startswith("maps/") and n.endswith(".bsp"):
        open(os.path.join(sys.argv[2], n[5:]), "wb").write(archive.read(n))
        print(n[5:-4])' "$pk3" "$work")
[ "${#maps[@]}" = 50 ] || fail "the archive holds ${#maps[@]} maps, not 50"

status=0; out=$("$demo" --map "$pk3" 2>&1) || status=$?
if [ "$status" != 1 ] || ! grep -q "name one of the 50 maps in $pk3 as $pk3:NAME: aggressor am_galmevish " <<<"$out"; then
  fail "an archive without a map name: $status: $out"
fi
status=0; out=$("$demo" --map "$pk3:nosuch" 2>&1) || status=$?
if [ "$status" != 1 ] || ! grep -q 'nosuch' <<<"$out"; then fail "a map the archive lacks: $status: $out"; fi

# Each with its picture, drawn with the brushes as actors.
for map in "${maps[@]}"; do
  for brushes in "" "--brushes --svg $work/$map.svg"; do
    status=0
    # shellcheck disable=SC2086  # no --brushes is no argument
    out=$("$demo" --map "$work/$map.bsp" $brushes --verify --frames 3 --quiet 2>&1) || status=$?
    if [ "$status" != 0 ] || ! grep -q 'checked against a brute-force scan: all agree' <<<"$out"; then
      fail "$map $brushes ended with $status: $out"
    fi
  done
  rsvg-convert -o "$work/$map.png" "$work/$map.svg" || fail "the picture of $map does not render"
done

# One straight from the archive.
"$demo" --map "$pk3:oa_dm1" --brushes --scale 1.5 --frames 2 --quiet --svg "$work/map.svg" --json "$work/map.json" >/dev/null ||
  fail "a map from the archive"
grep -q 'oa_dm1 with its brushes: ' "$work/map.svg" || fail "the map's picture has no title"
python3 -c 'import json, sys; assert json.load(open(sys.argv[1]))["map"]["scale"] == 1.5' "$work/map.json" || fail "map in JSON"
echo "maps: all ${#maps[@]} agree, with and without their brushes, and their pictures render"
