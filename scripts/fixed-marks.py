#!/usr/bin/env python3
"""Checks docs/architecture.md's lists of what is fixed against the code.

The section "What is fixed, and by whom" holds three lists, one for each
word a mark may carry (host, stream, design). Every file named before the
colon of an item must carry a comment mark of its list's word, and every mark
in the sources must stand in a file that the list of its word names. Prints
one line per fault and exits 1; exits 0 with one line when the two agree.

    python3 scripts/fixed-marks.py [--root FOLDER]
"""

import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOC = os.path.join("docs", "architecture.md")
SECTION = "## What is fixed, and by whom"
# The paragraph that opens each list, and the word its marks carry.
LIST_OPENINGS = {
    "Fixed by the host": "host",
    "Fixed by the stream": "stream",
    "Fixed only by our own design": "design",
}
MARK = re.compile(r"FIXED: ([a-z]+)\.")
SOURCE_SUFFIXES = (".h", ".cpp", ".c", ".cmake", ".txt", ".py", ".sh", ".js")
# Folders that hold no sources of ours, and the files that name the marks
# without being marked.
SKIPPED_FOLDERS = {".git", "build"}
SKIPPED_FILES = {os.path.join("scripts", "fixed-marks.py"), os.path.join("tests", "fixed_marks_test.py")}


def read_lists(root):
    """{word: set of relative paths} from the doc's section; raises ValueError
    when the section or a list is missing."""
    with open(os.path.join(root, DOC), encoding="utf-8") as doc:
        text = doc.read()
    start = text.find(SECTION + "\n")
    if start < 0:
        raise ValueError("%s has no section \"%s\"" % (DOC, SECTION[3:]))
    end = text.find("\n## ", start + len(SECTION))
    section = text[start:end if end >= 0 else len(text)]
    lists = {}
    word = None
    item = None
    for line in section.splitlines() + [""]:
        if item is not None and line.startswith("  "):
            item += " " + line.strip()
            continue
        if item is not None:
            head = item.split(": ", 1)[0]
            lists[word].update(re.findall(r"`([^`]+/[^`]+)`", head))
            item = None
        for opening, kind in LIST_OPENINGS.items():
            if line.startswith(opening):
                word = kind
                lists.setdefault(word, set())
        if line.startswith("- ") and word is not None:
            item = line[2:]
    missing = [kind for kind in LIST_OPENINGS.values() if not lists.get(kind)]
    if missing:
        raise ValueError("%s: no list, or an empty one, for %s" % (DOC, ", ".join(missing)))
    return lists


def read_marks(root):
    """{(relative path, word)} of every mark in the sources under `root`."""
    marks = set()
    for folder, subfolders, files in os.walk(root):
        relative_folder = os.path.relpath(folder, root)
        if relative_folder == ".":
            subfolders[:] = [name for name in subfolders if name not in SKIPPED_FOLDERS]
        for name in files:
            path = os.path.normpath(os.path.join(relative_folder, name))
            if not name.endswith(SOURCE_SUFFIXES) or path in SKIPPED_FILES:
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                for kind in MARK.findall(source.read()):
                    marks.add((path, kind))
    return marks


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=ROOT, help="the repository's folder (default: this one)")
    args = parser.parse_args()
    try:
        lists = read_lists(args.root)
    except (OSError, ValueError) as error:
        print("fixed-marks: %s" % error)
        return 1
    marks = read_marks(args.root)
    faults = []
    for kind, paths in sorted(lists.items()):
        for path in sorted(paths):
            if not os.path.isfile(os.path.join(args.root, path)):
                faults.append("%s names %s under %s, which does not exist" % (DOC, path, kind))
            elif (os.path.normpath(path), kind) not in marks:
                faults.append("%s is listed as fixed by %s but carries no \"FIXED: %s.\" mark" % (path, kind, kind))
    listed = {(os.path.normpath(path), kind) for kind, paths in lists.items() for path in paths}
    for path, kind in sorted(marks - listed):
        if kind not in LIST_OPENINGS.values():
            faults.append("%s: \"FIXED: %s.\" names no list (host, stream or design)" % (path, kind))
        else:
            faults.append("%s carries \"FIXED: %s.\" but %s's %s list does not name it" % (path, kind, DOC, kind))
    for fault in faults:
        print("fixed-marks: " + fault)
    if faults:
        return 1
    print("fixed-marks: every place the lists name carries its mark, and every mark is listed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
