#!/usr/bin/env python3
"""Starts a small Windows program under Wine again and again in one prefix,
from a few lanes side by side as ctest runs a cross build's tests, each start
timed around the moment the prefix's wineserver leaves, and counts the starts
that fail: a non-zero exit, output missing, a hang, or the program's output
pipe kept open for more than a second after the program ended.

A wineserver that Wine starts by itself leaves about 2 s after the prefix's
last program has ended, and it and the prefix's services (services.exe,
winedevice.exe, ...) inherit the output of the program that started them:
ctest, which reads a test's output until every holder has closed it, then
waits for them (the tiny tests that "hung 35 and 67 s after finishing in
2 ms"), and a program that starts while a server is leaving meets one that
is going away. With --persistent the prefix has its one
server for the whole loop, started as the ctest fixture of the cross builds
starts it (scripts/wine-prefix.sh --serve: the server and the services
started with their output in a file), so no program starts or meets a
server of its own.

Run it in a network namespace of its own and on the cores CI has, e.g.
  taskset -c 0,1 unshare -n python3 scripts/wine-start-race.py --bin build/windows/bin
Prints one line per failed start and a closing count; exits 1 when any start
failed, 2 on a usage error.
"""
import argparse
import os
import shutil
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE = "/usr/lib/wine/wine64"
SERVER = "/usr/lib/wine/wineserver"
HELD = 1.0  # seconds the output may stay open after the program ended


def start_once(program, env):
    """(failure text or None) for one start of `program`, read through a pipe."""
    process = subprocess.Popen([WINE, os.path.basename(program), "--gtest_list_tests"], cwd=os.path.dirname(program),
                               env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    chunks, closed = [], threading.Event()

    def read():
        for chunk in iter(lambda: process.stdout.read(4096), b""):
            chunks.append(chunk)
        closed.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        code = process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return "hung 60 s"
    ended = time.monotonic()
    held = not closed.wait(timeout=HELD)
    if held:
        closed.wait(timeout=30)
    output = b"".join(chunks).decode(errors="replace")
    if code != 0:
        error = next((line for line in output.splitlines() if "error" in line.lower()), "")
        return "exit %d: %s" % (code, error.strip())
    if "\nWideText." not in "\n" + output:
        return "exit 0 without its output"
    if held:
        gone = time.monotonic() - ended
        return "its output stayed open %.1f s after it ended (held by the Wine server or services it started)" % gone
    return None


def lane(number, count, program, env, failures, lock):
    for i in range(count):
        # 1.50 s to 2.49 s after this lane's last program: around the moment
        # a server with no program left leaves.
        time.sleep(1.5 + ((i * 37 + number * 11) % 100) / 100.0)
        failure = start_once(program, env)
        if failure:
            with lock:
                failures.append((number, i))
                print("wine-start-race: lane %d start %d failed: %s" % (number, i, failure), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="the bin folder of a Windows build (it runs util_test.exe)")
    parser.add_argument("--starts", type=int, default=500, help="program starts in all (default 500)")
    parser.add_argument("--lanes", type=int, default=2, help="programs started side by side (default 2)")
    parser.add_argument("--persistent", action="store_true",
                        help="one persistent server for the whole loop, as the ctest fixture starts it")
    parser.add_argument("--work", default=os.path.join(ROOT, "build/wine-start-race"),
                        help="where the prefix goes (default build/wine-start-race)")
    args = parser.parse_args()
    program = os.path.join(os.path.abspath(args.bin), "util_test.exe")
    if not os.path.isfile(program) or args.starts < 1 or args.lanes < 1:
        print("wine-start-race: no util_test.exe in %s, or a count below 1" % args.bin, file=sys.stderr)
        return 2
    prefix = os.path.join(os.path.abspath(args.work), "prefix")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    prefix_script = os.path.join(ROOT, "scripts/wine-prefix.sh")
    # No server of an earlier run is left on the prefix.
    if os.path.isdir(prefix):
        subprocess.run(["sh", prefix_script, "--stop", prefix], env=env)
    make = ["sh", prefix_script] + (["--serve"] if args.persistent else []) + [prefix]
    if subprocess.run(make, env=env).returncode != 0:
        return 1
    failures, lock, threads = [], threading.Lock(), []
    for n in range(args.lanes):
        count = (args.starts + args.lanes - 1 - n) // args.lanes
        threads.append(threading.Thread(target=lane, args=(n, count, program, env, failures, lock)))
    try:
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        if args.persistent:
            subprocess.run(["sh", prefix_script, "--stop", prefix], env=env)
    kind = "one persistent server" if args.persistent else "servers that Wine starts and ends by itself"
    print("wine-start-race: %d of %d starts failed (%d lanes, %s)" % (len(failures), args.starts, args.lanes, kind))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
