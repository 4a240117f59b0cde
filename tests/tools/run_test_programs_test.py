#!/usr/bin/env python3
"""tools/run-test-programs judges a program run whole by what gtest says: a program passes
only when it ran a test to its end, and its line counts the tests run, skipped and disabled.
The verdict probe (a program with a passing case and cases that skip) is run for real.

  run_test_programs_test.py SOURCE_DIR VERDICT_PROBE
"""
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import unittest

SOURCE, PROBE = sys.argv[1], sys.argv[2]
del sys.argv[1:]

_loader = importlib.machinery.SourceFileLoader(
    "run_test_programs", os.path.join(SOURCE, "tools", "run-test-programs"))
_spec = importlib.util.spec_from_loader(_loader.name, _loader)
tool = importlib.util.module_from_spec(_spec)
_loader.exec_module(tool)


def probe(*args):
    """The verdict probe run whole (VERDICT_PROBE unset: the early-ending cases skip)."""
    env = {k: v for k, v in os.environ.items() if k != "VERDICT_PROBE"}
    done = subprocess.run([PROBE, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          env=env, timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace")


class RealProgram(unittest.TestCase):
    def test_a_program_with_skips_passes_and_names_them(self):
        ok, c, why = tool.judge(*probe())
        self.assertTrue(ok, why)
        self.assertEqual(c["run"], 2)
        self.assertEqual(c["skipped"], 3)
        self.assertEqual(sorted(c["skipped_names"]),
                         ["VerdictProbe.EndsEarlyByASimulatedReboot",
                          "VerdictProbe.EndsEarlyWithStatusZero", "VerdictProbe.Skips"])
        self.assertEqual(tool.summary(c), "2 run, 3 skipped, 0 disabled")

    def test_a_program_that_runs_no_test_fails(self):
        cases = [
            ("--gtest_filter=NoSuchSuite.*", 0, 0),  # finds none: gtest still says PASSED
            ("--gtest_filter=VerdictProbe.Skips", 0, 1),  # every test it ran skipped
        ]
        for flag, run, skipped in cases:
            with self.subTest(flag):
                rc, text = probe(flag)
                self.assertEqual(rc, 0)
                self.assertIn("[  PASSED  ]", text)
                ok, c, why = tool.judge(rc, text)
                self.assertFalse(ok)
                self.assertEqual(why, "ran no test")
                self.assertEqual((c["run"], c["skipped"]), (run, skipped))


# gtest's closing lines as it prints them, for what the probe cannot show.
DISABLED = """[==========] 4 tests from 2 test suites ran. (5 ms total)
[  PASSED  ] 4 tests.

  YOU HAVE 2 DISABLED TESTS

"""
ONE_DISABLED = """[==========] 1 test from 1 test suite ran. (0 ms total)
[  PASSED  ] 1 test.

  YOU HAVE 1 DISABLED TEST

"""
FAILED = """[==========] 3 tests from 1 test suite ran. (1 ms total)
[  PASSED  ] 2 tests.
[  FAILED  ] 1 test, listed below:
[  FAILED  ] A.B

 1 FAILED TEST
"""
CUT_SHORT = """[ RUN      ] A.B
"""


class Summaries(unittest.TestCase):
    def test_verdicts_and_counts(self):
        cases = [
            # returncode, text, passed, why, summary
            (0, DISABLED, True, "", "4 run, 0 skipped, 2 disabled"),
            (0, ONE_DISABLED, True, "", "1 run, 0 skipped, 1 disabled"),
            (1, FAILED, False, "exit status 1", "3 run, 0 skipped, 0 disabled"),
            (0, FAILED, False, "gtest did not report a pass", "3 run, 0 skipped, 0 disabled"),
            (0, CUT_SHORT, False, "gtest did not report a pass", "? run, 0 skipped, 0 disabled"),
        ]
        for rc, text, passed, why, summary in cases:
            with self.subTest(summary=summary, why=why):
                ok, c, got_why = tool.judge(rc, text)
                self.assertEqual((ok, got_why), (passed, why))
                self.assertEqual(tool.summary(c), summary)


if __name__ == "__main__":
    unittest.main(verbosity=2)
