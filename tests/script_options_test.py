"""The scripts' one option style: every script a maintainer runs answers
--help and refuses an argument it does not know, before it builds or installs
anything; and the shared option reader (scripts/usage.sh) stores what it is
given and refuses what is malformed.

    python3 tests/script_options_test.py
"""

import os
import subprocess
import sys
import unittest

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
SCRIPTS = os.path.join(ROOT, "scripts")

# The scripts a maintainer runs by hand; the ones the suites call with a
# positional argument (capture-arrival.sh, replay-jitter.sh, wine-prefix.sh)
# are not among them.
MAINTAINER_SCRIPTS = [
    "bench-overload.sh", "bench.sh", "demo.sh", "format-check.sh", "fuzz.sh", "install-deps.sh", "leak-check.sh", "soak.sh",
    "test-all.sh",
]


def bash(*arguments, script=None):
    command = ["bash"] + ([os.path.join(SCRIPTS, script)] if script else []) + list(arguments)
    return subprocess.run(command, cwd=ROOT, capture_output=True, text=True, timeout=30)


def read_options(*arguments):
    """Runs the reader on the demo's and the fuzzers' options; returns the status and what it stored."""
    program = ('. scripts/usage.sh; seconds=20; build=default; quiet=0; '
               'read_options demo.sh "--seconds count seconds" "--build text build" "--quiet switch quiet" -- "$@"; '
               'echo "$seconds|$build|$quiet"')
    result = subprocess.run(["bash", "-c", program, "reader"] + list(arguments), cwd=ROOT, capture_output=True,
                            text=True, timeout=30)
    return result.returncode, result.stdout.strip(), result.stderr.strip()


class ScriptOptions(unittest.TestCase):
    def test_every_maintainer_script_answers_help_and_refuses_an_unknown_argument(self):
        for script in MAINTAINER_SCRIPTS:
            with self.subTest(script=script):
                shown = bash("--help", script=script)
                self.assertEqual(shown.returncode, 0, shown.stderr)
                self.assertIn(script, shown.stdout, "the usage names the script")
                refused = bash("--no-such-option", script=script)
                self.assertEqual(refused.returncode, 2, refused.stdout + refused.stderr)
                self.assertIn("--no-such-option", refused.stderr)

    def test_the_sh_scripts_answer_help_under_sh(self):
        # The suites run wine-prefix.sh with sh (dash on Debian), which stops
        # at the first bash-only line of whatever it sources.
        posix = [name for name in sorted(os.listdir(SCRIPTS)) if name.endswith(".sh")
                 and open(os.path.join(SCRIPTS, name)).readline().strip() == "#!/bin/sh"]
        self.assertIn("wine-prefix.sh", posix)
        for script in posix:
            with self.subTest(script=script):
                shown = subprocess.run(["sh", os.path.join(SCRIPTS, script), "--help"], cwd=ROOT,
                                       capture_output=True, text=True, timeout=30)
                self.assertEqual(shown.returncode, 0, shown.stderr)
                self.assertEqual(shown.stderr, "")
                self.assertIn("wine", shown.stdout.lower())

    def test_the_reader_stores_values_and_refuses_malformed_ones(self):
        cases = [
            # arguments, status, what it stored (or the words of its refusal)
            ([], 0, "20|default|0"),
            (["--seconds", "120"], 0, "120|default|0"),
            (["--build", "/tmp/b", "--seconds", "5", "--quiet"], 0, "5|/tmp/b|1"),
            (["--seconds", "5", "--seconds", "7"], 0, "7|default|0"),
            (["30"], 2, 'unknown argument "30"'),
            (["--seconds"], 2, "--seconds needs a value"),
            (["--seconds", "0"], 2, 'whole number above 0, not "0"'),
            (["--seconds", "007"], 2, 'whole number above 0, not "007"'),
            (["--seconds", "1.5"], 2, 'whole number above 0, not "1.5"'),
            (["--seconds", "-3"], 2, 'whole number above 0, not "-3"'),
            (["--build", ""], 2, "--build needs a value"),
            (["--quiet", "--bogus"], 2, 'unknown argument "--bogus"'),
        ]
        for arguments, status, expected in cases:
            with self.subTest(arguments=arguments):
                code, stored, refusal = read_options(*arguments)
                self.assertEqual(code, status, refusal)
                if status == 0:
                    self.assertEqual(stored, expected)
                else:
                    self.assertIn(expected, refusal)
                    self.assertTrue(refusal.startswith("demo.sh: "), refusal)
                    self.assertEqual(stored, "", "a refusal stops the script")


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
