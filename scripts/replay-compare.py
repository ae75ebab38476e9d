#!/usr/bin/env python3
"""The end-to-end path of two builds, compared: the same replay file, sent
with LZ4 by the Linux stream sender at 30 frames/s, into the Linux
handcast-host and into the Microsoft-ABI handcast-host.exe (under Wine), each
recording what its plug-in delivered. Per device, the sequences of distinct
channel vectors (consecutive repeats collapsed: the hosts sample at their own
rate, so frame ids of two runs do not correspond) must agree to 1e-6.

The replay file is made first from the sender's synthetic scene (two
actors), caught on a loopback port, so both runs replay the very same bytes.
Before it, each host is sent the file's first frame until all four devices
show captured frames, so that neither run loses the replay's start to its
devices' set-up (slower under Wine).
Everything goes over 127.0.0.1; the plug-in binds its fixed port 14043, so on
a shared machine run it in a private network namespace
(unshare --net bash -c 'ip link set lo up && ...').

    python3 scripts/replay-compare.py --linux build/linux --msvc build/windows-msvc

Prints one line per device and closes with "replay-compare: N devices agree"
or the first difference; exit status 0 when they agree.
"""

import argparse
import csv
import os
import socket
import subprocess
import sys
import tempfile
import time

FRAMES = 45
FPS = 30
TOLERANCE = 1e-6
# The synthetic scene's two actors, each a left- and a right-hand device.
DEVICES = ["Actor 1_LeftHand", "Actor 1_RightHand", "Actor 2_LeftHand", "Actor 2_RightHand"]


def make_replay(sender, path):
    """FRAMES frames of the synthetic scene, one JSON document a line."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as catcher:
        catcher.bind(("127.0.0.1", 0))
        catcher.settimeout(10)
        port = catcher.getsockname()[1]
        process = subprocess.Popen([sender, "--to", "127.0.0.1:%d" % port, "--fps", "200",
                                    "--frames", str(FRAMES), "--actors", "2"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lines = []
        try:
            while len(lines) < FRAMES:
                lines.append(catcher.recv(65535).decode("utf-8"))
        finally:
            process.wait(timeout=30)
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
    with open(path + ".first", "w", encoding="utf-8") as out:
        out.write(lines[0] + "\n")


def free_port():
    """A UDP port of 127.0.0.1 that nothing holds right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def run_host(host_command, sender, replay, first, record, log_path):
    """Starts the host; sends the replay's first frame over and over until
    every device it creates shows captured frames (so that no run loses the
    start of the replay to its devices' set-up); then replays the file into it
    and waits for the host's end. Both come from one address and port, as
    one Studio would: the plug-in follows one sender at a time, and a new one
    is taken only after the first has been quiet for a second."""
    source = "127.0.0.1:%d" % free_port()
    with open(log_path, "w") as log:
        host = subprocess.Popen(host_command + ["--record", record, "--duration", "12"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        lead_in = subprocess.Popen([sender, "--replay", first, "--loop", "--fps", "10", "--duration", "10",
                                    "--from", source],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        expected = DEVICES
        seen = set()
        for line in host.stdout:
            log.write(line)
            for device in expected:
                if line.startswith(device + ": actor "):
                    seen.add(device)
            if seen == set(expected):
                break
        lead_in.terminate()
        lead_in.wait(timeout=30)
        if seen != set(expected):
            host.wait(timeout=60)
            return -1
        subprocess.run([sender, "--replay", replay, "--lz4", "--fps", str(FPS), "--from", source],
                       stdout=log, stderr=subprocess.STDOUT, timeout=60, check=True)
        for line in host.stdout:
            log.write(line)
        return host.wait(timeout=60)


def sequences(record):
    """Per device, its distinct consecutive channel vectors."""
    result = {}
    with open(record, newline="") as file:
        rows = csv.reader(file)
        next(rows, None)
        for row in rows:
            if len(row) < 63:
                continue
            vector = [float(value) for value in row[3:63]]
            kept = result.setdefault(row[0], [])
            if not kept or kept[-1] != vector:
                kept.append(vector)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--linux", required=True, help="the Linux build folder (preset linux)")
    parser.add_argument("--msvc", required=True, help="the Microsoft-ABI build folder (preset windows-msvc)")
    args = parser.parse_args()
    linux_bin = os.path.join(os.path.abspath(args.linux), "bin")
    msvc_bin = os.path.join(os.path.abspath(args.msvc), "bin")
    sender = os.path.join(linux_bin, "handcast-stream")
    wine = os.environ.get("HANDCAST_WINE", "/usr/lib/wine/wine64")
    work = tempfile.mkdtemp(prefix="replay-compare-")
    replay = os.path.join(work, "replay.jsonl")
    make_replay(sender, replay)

    runs = {
        "linux": [os.path.join(linux_bin, "handcast-host"), os.path.join(linux_bin, "Handcast.so")],
        "msvc": [wine, os.path.join(msvc_bin, "handcast-host.exe"), os.path.join(msvc_bin, "Handcast.dll")],
    }
    recorded = {}
    for name, command in runs.items():
        record = os.path.join(work, name + ".csv")
        status = run_host(command, sender, replay, replay + ".first", record, os.path.join(work, name + ".log"))
        if not os.path.exists(record) or status != 0:
            print("replay-compare: the %s host ended with status %d (log in %s)" % (name, status, work))
            return 1
        recorded[name] = sequences(record)

    linux, msvc = recorded["linux"], recorded["msvc"]
    if not linux or set(linux) != set(msvc):
        print("replay-compare: devices differ: linux %s, msvc %s" % (sorted(linux), sorted(msvc)))
        return 1
    for device in sorted(linux):
        a, b = linux[device], msvc[device]
        if len(a) < 2 or len(a) != len(b):
            print("replay-compare: %s: %d distinct vectors on Linux, %d in the Microsoft-ABI build"
                  % (device, len(a), len(b)))
            return 1
        worst = max(abs(x - y) for va, vb in zip(a, b) for x, y in zip(va, vb))
        if worst > TOLERANCE:
            print("replay-compare: %s: channels differ by up to %g" % (device, worst))
            return 1
        print("%s: %d distinct vectors agree (largest difference %g)" % (device, len(a), worst))
    print("replay-compare: %d devices agree" % len(linux))
    return 0


if __name__ == "__main__":
    sys.exit(main())
