#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds the small host against it and
# runs it, once through the CMake package and once through pkg-config.
set -euo pipefail
build=$1 source=$2 sanitize=${3:-OFF}
# A sanitized library needs a sanitized program around it.
extra=()
[ "$sanitize" = ON ] && extra=(-fsanitize=address,undefined)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

cmake -S "$source/tests/consumer/voxtrel" -B "$scratch/build" \
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/i386-linux-gnu.cmake" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCONSUMER_SANITIZE="$sanitize" >/dev/null
cmake --build "$scratch/build" >/dev/null
"$scratch/build/host"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
plugin=$(pkg-config --variable=plugin voxtrel)
# shellcheck disable=SC2046
g++ "${extra[@]}" -DVOXTREL_PLUGIN="\"$plugin\"" "$source/tests/consumer/voxtrel/host.cpp" \
  $(pkg-config --cflags voxtrel) $(pkg-config --cflags --libs voxtrel-standin) -ldl -o "$scratch/pc-host"
LD_LIBRARY_PATH="$prefix/lib/voxtrel-standin" "$scratch/pc-host"
