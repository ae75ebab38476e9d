#!/usr/bin/env python3
"""The thread-safety pass: every source of the product and of the tools is
compiled with clang++-14 -fsyntax-only -Wthread-safety -Werror, so that a
member declared GUARDED_BY a mutex (util/annotated_mutex.h) touched without
that mutex held, or a function declared REQUIRES one called without it,
fails the pass (as does any other warning of the build's own list, in
clang's reading). Nothing is built: the compile commands come from a Linux
configure of its own with clang-14 (tests off), in --build; sources that
only a Windows build compiles are not among them, so a file with a lock that
no compiled source reaches (itself or through its includes) fails the pass.

The analysis sees only the annotated mutex, so every file of those folders,
the Windows ones included, is also read for a plain standard mutex
(std::mutex, std::recursive_mutex, std::shared_mutex and their timed kinds)
or a standard lock taken on one (std::lock_guard, std::unique_lock,
std::scoped_lock, std::shared_lock): each fails the pass unless ALLOWED
names it with its reason.

Then two probes prove that the pass can fail: a copy of the hub's note that
the receive loop ended, reading and writing receiveLoopEnded without
wakeMutex, must be refused with the analysis' message, and for nothing else;
and a plain std::mutex in a hub source must be found.

    python3 scripts/thread-safety.py [--build build/thread-safety] [--jobs N]

Prints each refused source with clang's messages and each other problem on
a line of its own, and closes with "thread-safety: N sources clean, no plain
mutex outside the allowed, the probes refused" or the count of failures;
exit status 0 when there are none.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
# The product's folders and the tools'; tests, benchmarks and fuzzers are not
# checked (they reach into the hub as its own threads would not).
CHECKED = ["platform", "util", "host", "stream", "frame", "pose", "hub", "plugin", "lz4", "tools"]
FLAGS = ["-fsyntax-only", "-Wthread-safety", "-Werror"]
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inl")

# The plain standard mutexes that stay, each in the files named, with why.
ALLOWED = [
    ("std::mutex", ["util/annotated_mutex.h"],
     "the annotated mutex itself: it holds a std::mutex and lends its lock to condition variables"),
    ("std::recursive_mutex",
     ["hub/glove_hub.h", "hub/glove_hub.cpp", "hub/actor_detection.cpp", "hub/hand_data_update.cpp",
      "hub/datagram_pipeline.cpp", "hub/hand_data_access.h", "hub/hand_data_access.cpp"],
     "the hand-data mutex: recursive because the hub's layout says so (device code built against it may "
     "take it again while holding it; docs/architecture.md), which clang 14's analysis cannot express"),
    ("std::shared_mutex", ["hub/hand_data_access.cpp"],
     "the gate of the hand-data registration: the collection loops hold it shared, all at once, which "
     "the annotated mutex does not offer, and what it guards is the way to the hand-data mutex, which "
     "the analysis cannot check either"),
]
MUTEX_KINDS = ["mutex", "recursive_mutex", "timed_mutex", "recursive_timed_mutex", "shared_mutex",
               "shared_timed_mutex"]
LOCK_KINDS = ["lock_guard", "unique_lock", "scoped_lock", "shared_lock"]
# A standard mutex, or a standard lock with the mutex it is taken on when it
# names one (a lock without one is refused as it stands: its mutex is plain,
# as no standard lock can take the annotated one).
PLAIN = re.compile(r"\bstd\s*::\s*(?:(%s)\s*(?:<\s*std\s*::\s*(%s)\b)?|(%s)\b)" %
                   ("|".join(LOCK_KINDS), "|".join(MUTEX_KINDS), "|".join(MUTEX_KINDS)))
ANNOTATED = re.compile(r"\b(?:Mutex|MutexLock)\b")
# Comments, and literals, which may name a mutex without being one.
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                      re.S)
PLAIN_PROBE = ("hub/receiver_watch.cpp", "// The pass's probe.\nstd::mutex probeMutex;\n")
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


def code_of(text):
    """`text` with its comments and literals blanked, lines kept."""
    return NOT_CODE.sub(lambda found: "\n" * found.group(0).count("\n"), text)


def plain_mutexes(path, text):
    """(line, what) of every plain mutex or lock in `text`, the file at
    `path` (relative to the root), that ALLOWED does not name."""
    found = []
    code = code_of(text)
    for match in PLAIN.finditer(code):
        lock, taken, mutex = match.groups()
        kind = "std::" + (taken or mutex) if (taken or mutex) else None
        if kind is not None and any(kind == allowed and path in files for allowed, files, _ in ALLOWED):
            continue
        what = "std::%s<%s>" % (lock, kind) if lock and kind else "std::" + (lock or mutex)
        found.append((code.count("\n", 0, match.start()) + 1, what))
    return found


def our_files():
    """Every source and header of the checked folders, relative to the root."""
    files = []
    for folder in CHECKED:
        for directory, _, names in os.walk(os.path.join(ROOT, folder)):
            for name in names:
                if name.endswith(SOURCE_SUFFIXES):
                    files.append(os.path.relpath(os.path.join(directory, name), ROOT))
    return sorted(files)


def dependencies(depfile):
    """The files a make-style dependency file lists, as real paths."""
    try:
        with open(depfile) as listing:
            text = listing.read().replace("\\\n", " ")
    except OSError:
        return set()
    _, _, files = text.partition(": ")
    return {os.path.realpath(word) for word in files.split()}


def syntax_only(entry, source=None, depfile=None):
    """The entry's compile command with the pass's flags instead of an output;
    `source` in place of the entry's file when given; the files it reads
    listed in `depfile` when given."""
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
    if depfile is not None:
        out += ["-MD", "-MF", depfile]
    return out + FLAGS


def run(entry, source=None, depfile=None):
    made = subprocess.run(syntax_only(entry, source, depfile), cwd=entry["directory"], capture_output=True,
                          text=True)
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
    deps = os.path.join(args.build, "thread-safety-deps")
    os.makedirs(deps, exist_ok=True)
    for old in os.listdir(deps):
        os.remove(os.path.join(deps, old))
    depfiles = [os.path.join(deps, "%d.d" % i) for i in range(len(entries))]
    reached = set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for entry, depfile, (status, output) in zip(entries, depfiles,
                                                    pool.map(lambda e, d: run(e, depfile=d), entries, depfiles)):
            reached.add(os.path.realpath(os.path.join(entry["directory"], entry["file"])))
            reached |= dependencies(depfile)
            if status != 0:
                refused.append(entry["file"])
                print("%s:\n%s" % (os.path.relpath(entry["file"], ROOT), output.rstrip()))

    problems = []
    for path in our_files():
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as source:
            text = source.read()
        for line, what in plain_mutexes(path, text):
            problems.append("%s:%d: a plain %s: make it a handcast::Mutex (util/annotated_mutex.h) with its "
                            "guards, or name it in ALLOWED with the reason" % (path, line, what))
        code = code_of(text)
        if (ANNOTATED.search(code) or PLAIN.search(code)) and os.path.realpath(os.path.join(ROOT, path)) not in reached:
            problems.append("%s has a lock, but no source this pass compiles reads it" % path)
    if not plain_mutexes(*PLAIN_PROBE):
        problems.append("the probe, a plain std::mutex in %s, was not found" % PLAIN_PROBE[0])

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
        print("thread-safety: %d of %d sources refused, %d other problem%s" %
              (len(refused), len(entries), len(problems), "" if len(problems) == 1 else "s"))
        return 1
    print("thread-safety: %d sources clean, no plain mutex outside the allowed, the probes refused" % len(entries))
    return 0


if __name__ == "__main__":
    sys.exit(main())
