#!/usr/bin/env python3
"""Checks the links of the project's Markdown files: every relative path names
a file or folder that exists, and every #anchor names a heading of the file
it points into (GitHub's rule: lower case, punctuation dropped, spaces as
hyphens, a repeated heading numbered -1, -2, ...). Links to other sites are
not followed.

Usage: python3 scripts/check-links.py [FILE.md ...]
  Without files: README.md and every .md file that git tracks, except the
  files of package/, whose links lead into the release ZIP they are shipped
  in (scripts/package-windows.py checks those there). Prints each
  broken link as FILE:LINE: text, then one closing line; exit 1 if any.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINK = re.compile(r"(?<!!)\[([^\]]*)\]\(([^)\s]+)\)|!\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^\s*(```|~~~)")


def slug(heading):
    text = re.sub(r"`([^`]*)`", r"\1", heading.strip().lower())
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def prose_lines(path):
    """(line number, text) of the lines outside fenced code blocks."""
    inside = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if FENCE.match(line):
                inside = not inside
                continue
            if not inside:
                yield number, line


def anchors(path, cache={}):
    if path not in cache:
        seen = {}
        found = set()
        for _, line in prose_lines(path):
            match = re.match(r"^(#{1,6})\s+(.*?)\s*#*\s*$", line)
            if not match:
                continue
            base = slug(match.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else "%s-%d" % (base, count))
        cache[path] = found
    return cache[path]


def check(path):
    broken = []
    folder = os.path.dirname(path)
    for number, line in prose_lines(path):
        # Inline code is not a link.
        line = re.sub(r"`[^`]*`", "", line)
        for match in LINK.finditer(line):
            target = match.group(2) or match.group(3)
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue
            file_part, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(folder, file_part)) if file_part else path
            where = "%s:%d" % (os.path.relpath(path, ROOT), number)
            if not os.path.exists(linked):
                broken.append("%s: %s does not exist" % (where, target))
            elif anchor and linked.endswith(".md") and anchor not in anchors(linked):
                broken.append("%s: %s names no heading of %s" %
                              (where, target, os.path.relpath(linked, ROOT)))
    return broken


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    files = sys.argv[1:]
    if not files:
        listed = subprocess.run(["git", "ls-files", "*.md"], cwd=ROOT, capture_output=True, text=True)
        files = [os.path.join(ROOT, name) for name in listed.stdout.split()
                 if not name.startswith("package/")] or \
                [os.path.join(ROOT, "README.md")]
    broken = []
    for name in files:
        broken += check(os.path.abspath(name))
    for line in broken:
        print(line)
    print("links: %d files, %s" % (len(files), "%d broken" % len(broken) if broken else "every link resolves"))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
