#!/usr/bin/env bash
# How close handcast-stream --capture's arrival times are to the kernel's, on
# loopback inside a network namespace of its own (it needs root, for the
# namespace and for tcpdump):
#   bash scripts/capture-arrival.sh HANDCAST-STREAM [SECONDS]
# HANDCAST-STREAM is the tool to measure: a Linux build's handcast-stream, or
# a Windows build's handcast-stream.exe, which runs under Wine (WINEPREFIX
# as the suites set it, build/windows/wineprefix). For SECONDS (default 10) a
# 60/s stream (two actors, LZ4) goes to the capture on port 14044 and, in the
# same seconds, a second one to a plain reader of the machine's own Python
# on port 14045 (select, then the wall clock after each read): the reference
# for how promptly any waiting reader is woken under the machine's load.
# tcpdump on the namespace's loopback stamps every datagram in the kernel;
# each captured time, and each reference read, is compared with that stamp
# of the same datagram. Prints RESULT lines.
. "$(dirname "$0")/usage.sh"; answer_help "$0" "$@"
set -uo pipefail

if [ -z "${HANDCAST_ARRIVAL_INSIDE:-}" ]; then
  HANDCAST_ARRIVAL_INSIDE=1 exec unshare -n bash "$0" "$@"
fi
tool=${1:?usage: capture-arrival.sh HANDCAST-STREAM [SECONDS]}
seconds=${2:-10}
frames=$((seconds * 60))
root=$(cd "$(dirname "$0")/.." && pwd)
sender=$root/build/linux/bin/handcast-stream
[ -x "$sender" ] || { echo "capture-arrival.sh: the sender $sender is missing (cmake --build --preset linux)"; exit 1; }
run=()
if [[ $tool == *.exe ]]; then
  export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$root/build/windows/wineprefix}
  run=(/usr/lib/wine/wine64)
fi
work=$(mktemp -d)
trap '[ -n "${HANDCAST_ARRIVAL_KEEP:-}" ] || rm -rf "$work"' EXIT
ip link set lo up

tcpdump -i lo -U --immediate-mode -nn --time-stamp-precision nano -w "$work/kernel.pcap" udp 2>"$work/tcpdump.log" &
dump=$!
# tcpdump says "listening on lo" once it captures; give up after 20 s.
for _ in $(seq 200); do grep -q "listening on" "$work/tcpdump.log" && break; sleep 0.1; done
grep -q "listening on" "$work/tcpdump.log" || { echo "capture-arrival.sh: tcpdump did not start: $(cat "$work/tcpdump.log")"; exit 1; }
"${run[@]}" "$tool" --capture "$work/capture.pcap" --listen 0.0.0.0:14044 --frames "$frames" \
  --duration $((seconds * 3 + 20)) >"$work/capture.log" 2>&1 &
capture=$!
python3 - "$work/reference.txt" "$frames" <<'PY' &
import hashlib, select, socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
s.bind(("127.0.0.1", 14045))
reads = []
deadline = time.monotonic() + 120
while len(reads) < int(sys.argv[2]) and time.monotonic() < deadline:
    if not select.select([s], [], [], 0.1)[0]:
        continue
    data = s.recv(70000)
    when = time.time_ns()
    reads.append("%d %s" % (when, hashlib.sha1(data).hexdigest()))
open(sys.argv[1], "w").write("\n".join(reads) + "\n")
PY
reference=$!
# The capture prints its first line once bound; give up after 20 s.
for _ in $(seq 200); do grep -q "capturing datagrams" "$work/capture.log" && break; sleep 0.1; done
grep -q "capturing datagrams" "$work/capture.log" || { echo "capture-arrival.sh: the capture did not start: $(cat "$work/capture.log")"; exit 1; }
"$sender" --to 127.0.0.1:14044 --fps 60 --frames "$frames" --lz4 --actors 2 >/dev/null &
one=$!
"$sender" --to 127.0.0.1:14045 --fps 60 --frames "$frames" --lz4 --actors 2 >/dev/null &
two=$!
wait $one $two $capture $reference
sleep 0.5  # for tcpdump to write the last packets out
kill -INT $dump; wait $dump
cat "$work/capture.log" "$work/tcpdump.log"

python3 - "$work" <<'PY'
import hashlib, struct, sys
work = sys.argv[1]
key = lambda payload: hashlib.sha1(payload).hexdigest()
def records(path):
    data = open(path, "rb").read()
    nano = struct.unpack("<I", data[:4])[0] == 0xA1B23C4D
    link = struct.unpack("<I", data[20:24])[0]
    at, out = 24, []
    while at + 16 <= len(data):
        sec, frac, caplen, _ = struct.unpack("<IIII", data[at:at + 16])
        packet = data[at + 16:at + 16 + caplen]
        at += 16 + caplen
        ip = packet if link == 228 else packet[14:] if link == 1 else packet[16:]
        header = (ip[0] & 15) * 4
        port = struct.unpack(">H", ip[header + 2:header + 4])[0]
        out.append((sec + frac * (1e-9 if nano else 1e-6), port, ip[header + 8:]))
    return out
kernel = {}
for when, port, payload in records(work + "/kernel.pcap"):
    kernel.setdefault((port, key(payload)), []).append(when)
def late(key, when):
    return (when - kernel[key].pop(0)) * 1e3
captured = sorted(late((14044, key(p)), w) for w, port, p in records(work + "/capture.pcap"))
reads = []
for line in open(work + "/reference.txt"):
    if line.strip():
        ns, digest = line.split()
        reads.append(late((14045, digest), int(ns) / 1e9))
reads.sort()
def figures(name, values):
    n = len(values)
    if n == 0:
        print("RESULT capture-arrival %s: nothing arrived" % name)
        return
    pick = lambda q: values[min(n - 1, int(q * n))]
    print("RESULT capture-arrival %s: n %d, after the kernel's stamp p50 %.3f ms, p99 %.3f ms, max %.3f ms, "
          "over 2 ms %d" % (name, n, pick(0.5), pick(0.99), values[-1], sum(v > 2 for v in values)))
figures("capture", captured)
figures("reference reader", reads)
PY
