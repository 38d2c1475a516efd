#!/usr/bin/env bash
# Runs a command inside a private network, host-name and mount namespace made for it:
# loopback up with multicast and a route for 239.0.0.0/8, the host name "talvo-netns"
# mapped to 127.0.0.1 by a hosts file of its own. Nothing sent inside leaves it.
# With --gateway it first starts the real miniupnpd there, on a veth pair of its own as
# the external interface, serving its description on 127.0.0.1:5000.
#
#   bash tests/upnp/netns.sh [--gateway] COMMAND [ARGS...]
#
# Exits 77 (a skip for ctest) when no namespace can be made here (not root, no unshare).
set -euo pipefail

if [ "${TALVO_IN_NETNS:-}" != 1 ]; then
  if ! unshare --net --uts --mount true 2>/dev/null; then
    echo "skipped: cannot create a private network namespace here (needs root and unshare)"
    exit 77
  fi
  exec env TALVO_IN_NETNS=1 unshare --net --uts --mount --propagation private bash "$0" "$@"
fi

gateway=0
if [ "${1:-}" = --gateway ]; then gateway=1; shift; fi

work=$(mktemp -d)
daemon=
cleanup() {
  if [ -n "$daemon" ]; then kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; fi
  umount /etc/hosts 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up
ip link set lo multicast on
ip route add 239.0.0.0/8 dev lo
echo talvo-netns >/proc/sys/kernel/hostname
printf '127.0.0.1\tlocalhost talvo-netns\n::1\tlocalhost\n' >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts

if [ $gateway = 1 ]; then
  if ! command -v miniupnpd >/dev/null; then
    echo "skipped: miniupnpd is not installed (bash tools/setup.sh installs it)"
    exit 77
  fi
  ip link add vx-ext type veth peer name vx-peer
  ip addr add 203.0.113.2/24 dev vx-ext
  ip link set vx-ext up
  ip link set vx-peer up
  cat >"$work/miniupnpd.conf" <<CONF
ext_ifname=vx-ext
listening_ip=lo
http_port=5000
enable_natpmp=no
enable_upnp=yes
secure_mode=yes
system_uptime=yes
uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b
friendly_name=Talvo test gateway
allow 1024-65535 127.0.0.0/8 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
  miniupnpd -d -f "$work/miniupnpd.conf" -P "$work/miniupnpd.pid" >"$work/miniupnpd.log" 2>&1 &
  daemon=$!
  # Ready when its HTTP port answers; at most 10 seconds.
  for _ in $(seq 100); do
    if (exec 3<>/dev/tcp/127.0.0.1/5000) 2>/dev/null; then break; fi
    if ! kill -0 "$daemon" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if ! (exec 3<>/dev/tcp/127.0.0.1/5000) 2>/dev/null; then
    echo "miniupnpd did not start:" >&2
    cat "$work/miniupnpd.log" >&2
    exit 1
  fi
fi

"$@"
