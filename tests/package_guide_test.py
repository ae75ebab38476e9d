"""The package check's proof that the desk tools' guide leads nowhere
outside the ZIP: the guide as shipped against the ZIP's file list, then a
table of guides with one fault each, every one of which must be reported.

    python3 tests/package_guide_test.py
"""

import os
import runpy
import sys
import types
import unittest

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
# The script's file name has a hyphen, so it is read as a file, not imported.
package = types.SimpleNamespace(**runpy.run_path(os.path.join(ROOT, "scripts", "package-windows.py")))

# The desk tools' ZIP as the package rules make it.
ZIP = set(package.DESK_TOOLS) | {"licences/lz4-LICENSE.txt"}

GOOD = """# Guide

See [INSTALL.txt](INSTALL.txt), [the licences](licences/) and [below](#the-commands).

## The commands

Run `handcast-host.exe`.
"""


def problems(guide, files=ZIP, install="See \"The commands\" in GUIDE.md.\n"):
    texts = {"GUIDE.md": guide, "INSTALL.txt": install}
    return package.guide_problems(files, lambda name: texts[name])


class PackageGuide(unittest.TestCase):
    def test_the_shipped_guide_resolves_inside_the_zip(self):
        with open(os.path.join(ROOT, "package", "desk-tools-guide.md")) as f:
            guide = f.read()
        with open(os.path.join(ROOT, "package", "install-desk-tools.txt")) as f:
            install = f.read()
        self.assertEqual(problems(guide, install=install), [])

    def test_a_good_guide_has_no_problem(self):
        self.assertEqual(problems(GOOD), [])

    def test_each_dead_link_or_name_is_reported(self):
        cases = [
            ("a picture of the repository", GOOD + "![view](docs/hand-view.png)\n", "docs/hand-view.png"),
            ("a page of the repository", GOOD + "[more](docs/architecture.md#threads)\n", "docs/architecture.md"),
            ("a web link", GOOD + "[site](https://example.com/)\n", "https://example.com/"),
            ("a heading that is not there", GOOD + "[up](#building)\n", "#building"),
            ("a folder that is not there", GOOD + "[tools](tools/)\n", "tools/"),
            ("a file named in the text", GOOD + "Copy `Motive.exe` here.\n", "Motive.exe"),
        ]
        for what, guide, named in cases:
            with self.subTest(what):
                found = problems(guide)
                self.assertTrue(any(named in problem for problem in found), found)

    def test_a_section_install_txt_names_must_be_a_heading_of_the_guide(self):
        found = problems(GOOD, install="See \"Troubleshooting\" in GUIDE.md.\n")
        self.assertEqual(len(found), 1, found)
        self.assertIn("Troubleshooting", found[0])

    def test_the_developer_readme_beside_the_guide_is_reported(self):
        found = problems(GOOD, files=ZIP | {"README.md"})
        self.assertEqual(len(found), 1, found)
        self.assertIn("README.md", found[0])


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
