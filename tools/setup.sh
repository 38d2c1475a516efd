#!/usr/bin/env bash
# Installs every system package the build, tests, demo, benchmarks and fuzzers need.
# Idempotent: adds the i386 architecture once, refreshes the package lists only when
# something is missing, installs only what is missing, and says nothing when all is there.
set -euo pipefail

packages=(
  cmake make pkg-config file binutils
  g++ g++-multilib
  clang libclang-rt-14-dev
  libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
  libc6-dbg:i386 valgrind
  libbullet-dev:i386 libboost-dev python3
  librapidxml-dev libpugixml-dev:i386 libexpat1-dev:i386
  iproute2 util-linux miniupnpd miniupnpd-nftables
  openarena-081-maps  # fifty real levels (GPL game data) for the demo, tests and benchmark
  librsvg2-bin
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# The UPnP gateway daemon is for the tests' private network namespaces only: its own
# service must never start on this machine's network.
echo "miniupnpd miniupnpd/start_daemon boolean false" | "${sudo_cmd[@]}" debconf-set-selections
"${sudo_cmd[@]}" apt-get update -qq >/dev/null
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
