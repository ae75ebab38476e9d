#!/usr/bin/env python3
"""The package check (scripts/package-windows.py) on a ZIP that cpack staged
from the built Windows build: it passes as made, and fails, naming the text,
when one licence text of package/licences.json is taken out of the ZIP, when
one text lacks its licence's words, or when the ZIP carries a text the list
does not name.

    python3 tests/package_check_test.py BUILD_FOLDER
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
CHECK = os.path.join(ROOT, "scripts", "package-windows.py")
BUILD = None


def check(*arguments):
    run = subprocess.run([sys.executable, CHECK, "--build", BUILD] + list(arguments), capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


class PackageCheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        status, output = check("--output", cls.folder.name)
        cls.made = (status, output)
        zips = [f for f in os.listdir(cls.folder.name) if f.endswith(".zip")]
        cls.zip = os.path.join(cls.folder.name, zips[0]) if len(zips) == 1 else None

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def rewritten(self, change):
        """A copy of the staged ZIP with `change(name, data)` applied to each
        file: its new data, or None to leave the file out; `change` may add
        files through the writer it is given as third argument."""
        path = os.path.join(self.folder.name, "changed", os.path.basename(self.zip))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with zipfile.ZipFile(self.zip) as source, zipfile.ZipFile(path, "w") as target:
            for info in source.infolist():
                data = change(info.filename, source.read(info), target)
                if data is not None:
                    target.writestr(info, data)
        return path

    def test_the_staged_package_passes(self):
        status, output = self.made
        self.assertEqual(status, 0, output)
        self.assertIsNotNone(self.zip, output)

    def test_each_licence_taken_out_fails_the_check(self):
        self.assertIsNotNone(self.zip)
        names = zipfile.ZipFile(self.zip).namelist()
        entries = json.load(open(os.path.join(ROOT, "package", "licences.json")))["licences"]
        staged = [e for e in entries if any(n.endswith("/licences/" + e["file"]) for n in names)]
        # The desk tools carry simdjson's text, which the old hand-written
        # list of the check did not ask for.
        self.assertIn("simdjson-LICENSE.txt", [e["file"] for e in staged])
        for entry in staged:
            with self.subTest(entry["file"]):
                path = self.rewritten(lambda n, d, _: None if n.endswith("/licences/" + entry["file"]) else d)
                status, output = check("--zip", path)
                self.assertEqual(status, 1, output)
                self.assertIn("missing licence text licences/%s (%s, in " % (entry["file"], entry["library"]),
                              output)

    def test_a_text_without_its_licence_or_not_on_the_list_fails_the_check(self):
        self.assertIsNotNone(self.zip)
        path = self.rewritten(lambda n, d, _: b"see the web site" if n.endswith("/licences/simdjson-LICENSE.txt")
                              else d)
        status, output = check("--zip", path)
        self.assertEqual(status, 1, output)
        self.assertIn("licences/simdjson-LICENSE.txt lacks \"Apache License\"", output)

        top = zipfile.ZipFile(self.zip).namelist()[0].split("/")[0]
        def add(name, data, target):
            if name.endswith("/INSTALL.txt"):
                target.writestr(top + "/licences/other-LICENSE.txt", "Permission is hereby granted")
            return data
        status, output = check("--zip", self.rewritten(add))
        self.assertEqual(status, 1, output)
        self.assertIn("licences/other-LICENSE.txt is not in package/licences.json", output)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
