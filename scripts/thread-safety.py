#!/usr/bin/env python3
"""The thread-safety pass: every source of the product and of the tools is
compiled with clang++-14 -fsyntax-only -Wthread-safety -Werror, so that a
member declared GUARDED_BY a mutex (util/annotated_mutex.h) touched without
that mutex held, or a function declared REQUIRES one called without it,
fails the pass (as does any other warning of the build's own list, in
clang's reading). Nothing is built: the compile commands come from a Linux
configure of its own with clang-14 (tests off), in --build; sources that
only a Windows build compiles are not among them.

Then a probe proves that the pass can fail: a copy of the hub's note that the
receive loop ended, reading and writing receiveLoopEnded without wakeMutex,
must be refused with the analysis' message, and for nothing else.

    python3 scripts/thread-safety.py [--build build/thread-safety] [--jobs N]

Prints each refused source with clang's messages and closes with
"thread-safety: N sources clean, the probe refused" or the failures found;
exit status 0 when there are none.
"""

import argparse
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
# The product's folders and the tools'; tests, benchmarks and fuzzers are not
# checked (they reach into the hub as its own threads would not).
CHECKED = ["platform", "util", "host", "stream", "frame", "pose", "hub", "plugin", "lz4", "tools"]
FLAGS = ["-fsyntax-only", "-Wthread-safety", "-Werror"]
PROBE_SOURCE = "hub/receiver_watch.cpp"
PROBE = """// The thread-safety pass's probe (scripts/thread-safety.py): the hub's note
// that the receive loop ended, without the lock the note is guarded by.
#include "hub/glove_hub.h"

void GloveHub::NoteReceiveLoopEnded(const std::string& reason) {
  if (receiveLoopEnded) return;
  receiveLoopEnded = true;
  receiveLoopEndReason = reason;
  wake.notify_all();
}
"""
PROBE_MESSAGES = ["reading variable 'receiveLoopEnded' requires holding mutex 'wakeMutex'",
                  "writing variable 'receiveLoopEnded' requires holding mutex 'wakeMutex'"]


def configure(build):
    """Compile commands for clang-14: a configure only, quick after the first."""
    command = ["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug",
               "-DCMAKE_C_COMPILER=clang-14", "-DCMAKE_CXX_COMPILER=clang++-14",
               "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", "-DHANDCAST_BUILD_TESTS=OFF",
               "-DHANDCAST_BUILD_TOOLS=ON", "-DHANDCAST_BUILD_BENCHMARKS=OFF", "-DHANDCAST_BUILD_FUZZERS=OFF"]
    made = subprocess.run(command, capture_output=True, text=True)
    if made.returncode != 0:
        print(made.stdout + made.stderr)
        return None
    with open(os.path.join(build, "compile_commands.json")) as listing:
        return json.load(listing)


def checked(entry):
    """Ours and in the source tree: not the sources a build generates."""
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    return os.path.relpath(path, ROOT).split(os.sep)[0] in CHECKED


def syntax_only(entry, source=None):
    """The entry's compile command with the pass's flags instead of an output;
    `source` in place of the entry's file when given."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = []
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if word in ("-c", "-MD", "-MMD"):
            continue
        if source is not None and word == entry["file"]:
            word = source
        out.append(word)
    return out + FLAGS


def run(entry, source=None):
    made = subprocess.run(syntax_only(entry, source), cwd=entry["directory"], capture_output=True, text=True)
    return made.returncode, made.stdout + made.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__.split("\n\n", 1)[1])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "thread-safety"),
                        help="the configure's build folder (default: build/thread-safety)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="compilers at once")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)

    commands = configure(args.build)
    if commands is None:
        print("thread-safety: the configure with clang-14 failed")
        return 1
    entries = sorted((e for e in commands if checked(e)), key=lambda e: e["file"])
    if not entries:
        print("thread-safety: no product source in %s/compile_commands.json" % args.build)
        return 1

    refused = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for entry, (status, output) in zip(entries, pool.map(run, entries)):
            if status != 0:
                refused.append(entry["file"])
                print("%s:\n%s" % (os.path.relpath(entry["file"], ROOT), output.rstrip()))

    problems = []
    probe_entry = [e for e in entries if os.path.relpath(e["file"], ROOT) == PROBE_SOURCE]
    if not probe_entry:
        problems.append("no compile command for %s, the probe's model" % PROBE_SOURCE)
    else:
        probe = os.path.join(args.build, "thread_safety_probe.cpp")
        with open(probe, "w") as out:
            out.write(PROBE)
        status, output = run(probe_entry[0], probe)
        errors = [line for line in output.splitlines() if ": error: " in line]
        missing = [m for m in PROBE_MESSAGES if m not in output]
        others = [line for line in errors if "-Wthread-safety" not in line]
        if status == 0 or missing or others:
            problems.append("the probe, an unlocked use of receiveLoopEnded, was not refused as it must be")
            print(output.rstrip())

    if refused or problems:
        for problem in problems:
            print("thread-safety: " + problem)
        print("thread-safety: %d of %d sources refused%s" % (len(refused), len(entries),
                                                            "; the probe failed" if problems else ""))
        return 1
    print("thread-safety: %d sources clean, the probe refused" % len(entries))
    return 0


if __name__ == "__main__":
    sys.exit(main())
