#!/usr/bin/env python3
"""tools/run-test-programs judges a program run whole by what gtest says: a program passes
only when it ran a test to its end, and its line counts the tests run, skipped and disabled.
The verdict probe (a program with a passing case and cases that skip) is run for real. The
programs at once never ask more of the cores than the run has.

  run_test_programs_test.py SOURCE_DIR VERDICT_PROBE
"""
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import threading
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


class Held:
    """Work that records what ran beside it when it started, then holds until released."""

    def __init__(self, share):
        self.share = share
        self.lock = threading.Lock()
        self.running = set()
        self.started = {item: threading.Event() for item in share}
        self.release = {item: threading.Event() for item in share}
        self.beside = {}  # item -> the items running when it started

    def __call__(self, item):
        with self.lock:
            self.beside[item] = set(self.running)
            self.running.add(item)
        self.started[item].set()
        # The bound only stops a broken scheduler; the test releases each item itself.
        self.release[item].wait(120)
        with self.lock:
            self.running.discard(item)
        return item

    def wait_started(self, *items):
        for item in items:
            if not self.started[item].wait(120):
                raise AssertionError(f"{item} never started")

    def not_started(self):
        return sorted(i for i, e in self.started.items() if not e.is_set())


class SharesOfTheCores(unittest.TestCase):
    """Each start is decided only by what has ended, so what has not started once the
    expected starts are seen cannot start before the next release."""

    def test_runs_start_in_order_as_their_share_frees(self):
        # item: (hundredths of a core, real-time)
        share = {"long": (100, True), "mid": (60, True), "cam": (60, True),
                 "unit": (100, False), "small": (30, True), "calc": (100, False)}
        order = ["long", "mid", "cam", "unit", "small", "calc"]
        work = Held(share)
        results = tool.run_in_order(order, share, 2, None, work)
        # 200: long 100 + mid 60 + small 30 (cam does not fit in the 40 left, small does).
        work.wait_started("long", "mid", "small")
        self.assertEqual(work.not_started(), ["calc", "cam", "unit"])
        work.release["long"].set()  # 110 free: cam (60), not unit (100)
        work.wait_started("cam")
        self.assertEqual(work.not_started(), ["calc", "unit"])
        work.release["mid"].set()  # 110 free: unit
        work.wait_started("unit")
        self.assertEqual(work.not_started(), ["calc"])
        for item in ("small", "cam"):
            work.release[item].set()
        work.wait_started("calc")  # 100 free once both ended
        self.assertEqual(work.beside["calc"], {"unit"})
        for item in order:
            work.release[item].set()
        self.assertEqual([results[i].result(timeout=120) for i in order], order)
        for item in order:
            used = share[item][0] + sum(share[o][0] for o in work.beside[item])
            self.assertLessEqual(used, 200, f"{item} started beside {work.beside[item]}")

    def test_a_cap_on_real_time_runs_and_a_run_larger_than_the_cores(self):
        share = {"a": (10, True), "b": (10, True), "huge": (300, False), "c": (100, False)}
        order = ["a", "b", "huge", "c"]
        work = Held(share)
        results = tool.run_in_order(order, share, 2, 1, work)
        work.wait_started("a", "c")  # b waits for the cap, huge for the whole machine
        self.assertEqual(work.not_started(), ["b", "huge"])
        work.release["a"].set()
        work.wait_started("b")
        self.assertEqual(work.not_started(), ["huge"])
        work.release["b"].set()
        work.release["c"].set()
        work.wait_started("huge")
        self.assertEqual(work.beside["huge"], set())
        work.release["huge"].set()
        self.assertEqual([results[i].result(timeout=120) for i in order], order)


if __name__ == "__main__":
    unittest.main(verbosity=2)
