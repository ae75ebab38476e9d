"""The check of what is fixed (scripts/fixed-marks.py): it passes on this
tree, and on a copy of the doc and the marked files it fails when a listed
file loses its mark, when a mark stands where its list does not name it, and
when a mark names no list.

    python3 tests/fixed_marks_test.py
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
SCRIPT = os.path.join(ROOT, "scripts", "fixed-marks.py")
MARK = re.compile(r"FIXED: ([a-z]+)\.")


def check(root):
    result = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True, timeout=60)
    return result.returncode, result.stdout


def marked_files():
    """The tree's files that carry a mark, found without the script."""
    found = subprocess.run(["git", "grep", "-l", "FIXED: [a-z]*\\.", "--", ":!docs", ":!scripts/fixed-marks.py",
                            ":!tests/fixed_marks_test.py"], cwd=ROOT, capture_output=True, text=True, check=True)
    return found.stdout.split()


class FixedMarks(unittest.TestCase):
    def copy_tree(self):
        """A fresh copy of the doc and the marked files, as self.root."""
        self.root = tempfile.mkdtemp(prefix="fixed-marks-")
        self.addCleanup(shutil.rmtree, self.root)
        for path in ["docs/architecture.md"] + marked_files():
            os.makedirs(os.path.join(self.root, os.path.dirname(path)), exist_ok=True)
            shutil.copy(os.path.join(ROOT, path), os.path.join(self.root, path))

    def edit(self, path, change):
        full = os.path.join(self.root, path)
        text = open(full, encoding="utf-8").read() if os.path.exists(full) else ""
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(change(text))

    def test_this_tree_passes(self):
        status, output = check(ROOT)
        self.assertEqual(status, 0, output)

    def test_the_copy_passes_as_copied(self):
        self.copy_tree()
        status, output = check(self.root)
        self.assertEqual(status, 0, output)

    def test_faults_are_found_and_named(self):
        cases = [
            # (what is done to the copy, the file the fault line must name, a word of the line)
            ("the port loses its mark", "stream/stream_port.h", lambda t: MARK.sub("fixed:", t),
             "carries no \"FIXED: stream.\""),
            ("a listed file is gone", "plugin/plugin_exports.h", None, "does not exist"),
            ("a mark in a file no list names", "util/some_helper.h", lambda t: t + "// FIXED: host. Stray.\n",
             "does not name it"),
            ("a mark under the wrong word", "stream/stream_port.h", lambda t: t.replace("FIXED: stream.", "FIXED: host."),
             "host list does not name it"),
            ("a mark that names no list", "hub/glove_hub.h", lambda t: t + "// FIXED: hub. Unknown.\n",
             "names no list"),
        ]
        for name, path, change, words in cases:
            with self.subTest(name):
                self.copy_tree()
                if change is None:
                    os.remove(os.path.join(self.root, path))
                else:
                    self.edit(path, change)
                status, output = check(self.root)
                self.assertEqual(status, 1, output)
                faults = [line for line in output.splitlines() if path in line and words in line]
                self.assertTrue(faults, output)


if __name__ == "__main__":
    unittest.main()
