#!/usr/bin/env bash
# Fetches Debian's source package of the installed Bullet into DIR (once) and prints the
# folder of its sources. Debian's i386 library is built for x87 without SSE, while the
# benchmark and Bullet's inline header code use SSE2; the benchmark compiles the tree's
# insert, update and remove from this source with its own flags so the peer is measured
# as a user building it would run it. Uses a private apt source list and state, so the
# machine's own apt configuration is left as it is.
#   bash bench/bullet_source.sh DIR
set -euo pipefail
dir=$(mkdir -p "$1" && cd "$1" && pwd)
version=$(dpkg-query -W -f='${Version}' libbullet-dev:i386)
src="$dir/bullet-${version%%-*}"
if [ -f "$src/src/BulletCollision/BroadphaseCollision/btDbvt.cpp" ]; then
  echo "$src/src"
  exit 0
fi
apt="$dir/apt"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
  >"$apt/sources.list"
options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
apt-get "${options[@]}" -qq update >&2
(cd "$dir" && apt-get "${options[@]}" -qq source --download-only "bullet=$version" >&2)
rm -rf "$src"
# apt has checked these files against the signed index already.
(cd "$dir" && dpkg-source --no-check -x "bullet_${version}.dsc" "$src" >&2)
echo "$src/src"
