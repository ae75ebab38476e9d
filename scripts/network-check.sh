#!/usr/bin/env bash
# A real stream over a real impaired link, run by hand as root: two network
# namespaces, each with a tap device on a vde_switch of its own, and Debian's
# wirefilter between the two switches adding delay, jitter and loss (this
# kernel has no netem). handcast-stream sends from the first namespace to
# handcast-host with the built plug-in in the second; the host's plain lines
# and its dropout report give the stream's figures as the plug-in measured
# them (loss, jitter, reordered, gaps), beside the sender's own count.
#
#   sudo scripts/network-check.sh [BUILD_DIR] [DELAY_MS[+JITTER_MS]] [LOSS_PERCENT] [SECONDS]
#
# Defaults: build/linux, 5+3 (5 ms of delay, give or take 3), 2 (per cent of
# Ethernet frames), 10 s. A frame of the stream is larger than one Ethernet
# frame: its IP fragments are lost one by one, so a datagram's loss is
# higher than the link's. Everything made here is removed on exit.
set -euo pipefail

if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
build=${1:-build/linux}
delay=${2:-5+3}
loss=${3:-2}
seconds=${4:-10}

if [ "$(id -u)" -ne 0 ]; then
  echo "network-check: run as root (it makes network namespaces and tap devices)" >&2
  exit 2
fi
for tool in vde_switch wirefilter ip; do
  command -v "$tool" >/dev/null || { echo "network-check: $tool is missing (scripts/install-deps.sh installs vde2)" >&2; exit 2; }
done
host=$build/bin/handcast-host stream=$build/bin/handcast-stream plugin=$build/bin/Handcast.so
for file in "$host" "$stream" "$plugin"; do
  [ -e "$file" ] || { echo "network-check: $file is missing: build first (cmake --build --preset linux)" >&2; exit 2; }
done

work=$(mktemp -d)
sender=hc-check-send receiver=hc-check-recv
cleanup() {
  for pid in "$work"/*.pid; do
    [ -e "$pid" ] && kill "$(cat "$pid")" 2>/dev/null || true
  done
  ip netns del "$sender" 2>/dev/null || true
  ip netns del "$receiver" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$sender"
ip netns add "$receiver"
vde_switch -d -s "$work/send.sw" -t hctap-send -p "$work/send-switch.pid"
vde_switch -d -s "$work/recv.sw" -t hctap-recv -p "$work/recv-switch.pid"
for _ in $(seq 50); do
  ip link show hctap-send >/dev/null 2>&1 && ip link show hctap-recv >/dev/null 2>&1 && break
  sleep 0.1
done
ip link set hctap-send netns "$sender"
ip link set hctap-recv netns "$receiver"
wirefilter --daemon --pidfile "$work/wirefilter.pid" -v "$work/send.sw:$work/recv.sw" -d "$delay" -l "$loss"
ip -n "$sender" addr add 10.99.0.1/24 dev hctap-send
ip -n "$receiver" addr add 10.99.0.2/24 dev hctap-recv
for namespace in "$sender" "$receiver"; do
  ip -n "$namespace" link set lo up
done
ip -n "$sender" link set hctap-send up
ip -n "$receiver" link set hctap-recv up

echo "network-check: ${seconds} s of a 1-actor LZ4 stream at 60 frames/s over a link of ${delay} ms delay and ${loss}% loss"
ip netns exec "$receiver" "$host" "$plugin" --duration "$((seconds + 3))" --plain >"$work/host.txt" 2>&1 &
host_pid=$!
sleep 1
ip netns exec "$sender" "$stream" --to 10.99.0.2:14043 --fps 60 --lz4 --duration "$seconds" >"$work/stream.txt" 2>&1
wait "$host_pid" || true
cat "$work/stream.txt"
grep -E "stream: receiving" "$work/host.txt" | tail -n 2 | sed 's/^.*, stream: /stream as the plug-in measured it: /'
grep -E "^  dropouts |^summary: |No live-stream data" "$work/host.txt" || true
