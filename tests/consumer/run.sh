#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs a consumer against it,
# once through the CMake package and once through pkg-config.
set -euo pipefail
build=$1 source=$2 sanitize=${3:-OFF}
# A sanitized library needs a sanitized program around it.
extra=()
[ "$sanitize" = ON ] && extra=(-fsanitize=address,undefined)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null

cmake -S "$source/tests/consumer" -B "$scratch/build" \
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/i386-linux-gnu.cmake" \
  -DCMAKE_PREFIX_PATH="$scratch/prefix" -DCONSUMER_SANITIZE="$sanitize" >/dev/null
cmake --build "$scratch/build" >/dev/null
LD_LIBRARY_PATH="$scratch/prefix/lib" "$scratch/build/consumer"

export PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
g++ -m32 -msse2 -mfpmath=sse -std=c++20 "${extra[@]}" "$source/tests/consumer/consumer.cpp" $(pkg-config --cflags --libs talvo) -o "$scratch/pc-consumer"
LD_LIBRARY_PATH="$scratch/prefix/lib" "$scratch/pc-consumer"
