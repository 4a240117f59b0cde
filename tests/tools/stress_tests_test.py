#!/usr/bin/env python3
"""tools/stress-tests on a build of its own whose tests are small scripts: a wrong call is
refused with status 2 before anything runs; a test that fails on some runs is reported run by
run with its log, and the session fails; a program is run whole and judged by gtest's
summary; each run is pinned to its pair of cores with the busy loops running beside it; a
run that outlasts the time-out is ended with what it started, and no busy loop outlives the
tool.

  stress_tests_test.py SOURCE_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import signal
import tempfile
import time
import unittest

SOURCE = sys.argv[1]
del sys.argv[1:]
TOOL = os.path.join(SOURCE, "tools", "stress-tests")
# The two cores the runs are pinned to (the first this test may use; one if it has one).
CORES = sorted(os.sched_getaffinity(0))[:2]
CORE_LIST = ",".join(map(str, CORES))

# Each test records every run in a file of its own, so which run it was is known however the
# copies interleave.
RECORD = 'exec 9>>"$here/$1.count"; flock 9; echo run >&9; n=$(wc -l <"$here/$1.count"); ' \
         'flock -u 9; echo "$1: run $n"; grep Cpus_allowed_list: /proc/self/status\n'
SCRIPTS = {
    # Fails every second run.
    "flaky.sh": RECORD + '[ $((n % 2)) = 1 ] || { echo "fails on purpose"; exit 1; }\n',
    # Shows what runs beside it.
    "passes.sh": RECORD + "ps -e -o pid=,args=\n",
    # Starts a child and waits for it: never ends by itself.
    "hangs.sh": RECORD + '"$here/hang-sleep" 3600 & echo $! >"$here/hangs.child"; echo $$ >"$here/hangs.pid"; wait\n',
    # A GoogleTest program that passes only when run whole.
    "fake_tests": RECORD.replace("$1", "fake_tests") + """\
[ $# = 0 ] || { echo "[  FAILED  ] run with $*"; exit 1; }
[ "$PWD" = "$here" ] || { echo "[  FAILED  ] run in $PWD"; exit 1; }
echo "[==========] 2 tests from 1 test suite ran. (1 ms total)"
echo "[  PASSED  ] 2 tests."
""",
    # The isolation launcher's stand-in: it only runs the command.
    "isolate": 'exec "$@"\n',
}
CTEST_FILE = """\
add_test([=[fake.flaky]=] "/bin/sh" "{d}/flaky.sh" "flaky")
add_test([=[fake.passes]=] "/bin/sh" "{d}/passes.sh" "passes")
add_test([=[fake.hangs]=] "/bin/sh" "{d}/hangs.sh" "hangs")
set_tests_properties([=[fake.hangs]=] PROPERTIES TIMEOUT 3600)
add_test([=[Fake.One]=] "{d}/isolate" "{d}/fake_tests" "--gtest_filter=Fake.One")
add_test([=[Fake.Two]=] "{d}/isolate" "{d}/fake_tests" "--gtest_filter=Fake.Two")
"""


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def left_in(folder):
    """The processes whose command line names something in folder."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        if folder in args and alive(int(pid)):
            found.append(f"{pid}: {args.replace(chr(0), ' ')}")
    return found


def cpus(text):
    """The cores of a Cpus_allowed_list line of /proc/PID/status."""
    m = re.search(r"^(?:\d+: )?Cpus_allowed_list:\s*(\S+)$", text, re.M)
    cores = set()
    for part in m.group(1).split(","):
        first, _, last = part.partition("-")
        cores.update(range(int(first), int(last or first) + 1))
    return cores


def alive(pid):
    """Whether pid is a live process (a zombie counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class StressTests(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.build = os.path.join(self.work, "build")
        os.mkdir(self.build)
        for name, body in SCRIPTS.items():
            path = os.path.join(self.build, name)
            with open(path, "w") as f:
                f.write(f'#!/bin/sh\nhere="{self.build}"\n{body}')
            os.chmod(path, 0o755)
        os.symlink(shutil.which("sleep"), os.path.join(self.build, "hang-sleep"))
        with open(os.path.join(self.build, "CTestTestfile.cmake"), "w") as f:
            f.write(CTEST_FILE.format(d=self.build))
        self.logs = os.path.join(self.work, "logs")

    def tearDown(self):
        shutil.rmtree(self.work)

    def stress(self, *args):
        done = subprocess.run([TOOL, "--build", self.build, "--logs", self.logs, *args],
                              capture_output=True, text=True, timeout=300)
        return done.returncode, done.stdout, done.stderr

    def runs_of(self, name):
        path = os.path.join(self.build, f"{name}.count")
        return len(read(path).splitlines()) if os.path.exists(path) else 0

    def test_a_wrong_call_is_refused_before_anything_runs(self):
        calls = [["--runs", "0", "fake.flaky"], ["--at-once", "0", "fake.flaky"],
                 ["--runs", "x", "fake.flaky"], ["--timeout", "-1", "fake.flaky"],
                 ["--cores", "a-b", "fake.flaky"], ["--cores", "3-1", "fake.flaky"],
                 ["--cores", "100000", "fake.flaky"], ["--preset", "default", "fake.flaky"],
                 ["--no-such-option", "fake.flaky"], [], ["no.such.test"],
                 ["fake.flaky", "no.such.test"], ["fake.flaky", "("]]
        for args in calls:
            with self.subTest(args=args):
                rc, out, err = self.stress(*args)
                self.assertEqual(rc, 2, err)
                self.assertIn("usage: tools/stress-tests", err)
                self.assertEqual(out, "")
                self.assertFalse(os.path.exists(self.logs), "the logs folder was made")
                self.assertEqual(self.runs_of("flaky"), 0)

    def test_failed_runs_are_named_with_their_logs_and_fail_the_session(self):
        rc, out, err = self.stress("--runs", "4", "--at-once", "2", "--cores", CORE_LIST,
                                   "--no-busy", "fake.flaky", "^fake\\.pass")
        self.assertEqual(rc, 1, out + err)
        self.assertEqual(self.runs_of("flaky"), 4)
        self.assertEqual(self.runs_of("passes"), 4)
        self.assertIn("fake.flaky: 2 of 4 passed", out)
        self.assertIn("fake.passes: 4 of 4 passed", out)
        failed = re.findall(r"^FAIL fake\.flaky run (\d) of 4 \(cores [0-9,]+, \d+ s\): "
                            r"ctest: Failed; log (\S+)$", out, re.M)
        self.assertEqual(len(failed), 2, out)
        for run, log in failed:
            self.assertEqual(log, os.path.join(self.logs, f"fake.flaky-run-{run}.log"))
            self.assertIn("fails on purpose", read(log))
            self.assertRegex(out, rf"\n  fake\.flaky run {run}: ctest: Failed; log {re.escape(log)}\n")
        self.assertIn("    fails on purpose", out)  # the end of the log, under its line
        self.assertEqual(len(re.findall(r"^ok   fake\.(flaky|passes) run \d of 4", out, re.M)), 6)

    def test_a_program_is_run_whole_and_judged_by_gtest(self):
        rc, out, err = self.stress("--runs", "2", "--cores", CORE_LIST, "--no-busy", "fake_tests")
        self.assertEqual(rc, 0, out + err)
        self.assertIn("fake_tests: 2 of 2 passed", out)
        self.assertEqual(self.runs_of("fake_tests"), 2)
        # Once whole, not once per case through ctest.
        self.assertNotIn("Fake.One", out)

    def test_runs_are_pinned_beside_busy_loops_that_end_with_the_tool(self):
        rc, out, err = self.stress("--runs", "1", "--cores", CORE_LIST, "fake.passes")
        self.assertEqual(rc, 0, out + err)
        busy = re.findall(r"core (\d+) pid (\d+)", re.search(r"^busy loops: .*$", out, re.M)[0])
        self.assertEqual([int(c) for c, _ in busy], CORES)
        log = read(os.path.join(self.logs, "fake.passes-run-1.log"))
        self.assertEqual(cpus(log), set(CORES))
        for _, pid in busy:
            self.assertRegex(log, rf"(?m)^(?:\d+: )? *{pid} sh -c while :; do :; done$")
            self.assertFalse(alive(int(pid)), f"busy loop {pid} outlived the tool")

    def test_a_run_that_outlasts_the_time_out_is_ended_whole(self):
        # The time-out is what is tested; it is long enough for the script to have started
        # its child on a busy machine.
        rc, out, err = self.stress("--runs", "1", "--timeout", "10", "--cores", CORE_LIST,
                                   "--disk", "fake.hangs")
        self.assertEqual(rc, 1, out + err)
        self.assertRegex(out, r"FAIL fake\.hangs run 1 of 1 \(.*\): timed out after 10 s; log ")
        self.assertIn("fake.hangs: 0 of 1 passed", out)
        self.assertEqual(self.runs_of("hangs"), 1)
        self.assertEqual(left_in(self.work), [])
        for what in ("hangs.pid", "hangs.child"):
            pid = int(read(os.path.join(self.build, what)))
            self.assertFalse(alive(pid), f"{what} {pid} outlived the tool")
        load = re.findall(r"pid (\d+)", "\n".join(
            l for l in out.splitlines() if l.startswith(("busy loops:", "disk writer:"))))
        self.assertEqual(len(load), len(CORES) + 1, out)
        for pid in load:
            self.assertFalse(alive(int(pid)), f"{pid} outlived the tool")
        self.assertFalse(os.path.exists(os.path.join(self.logs, "disk-writer.tmp")))

    def test_a_signal_ends_the_runs_going_and_the_load(self):
        tool = subprocess.Popen([TOOL, "--build", self.build, "--logs", self.logs, "--runs", "2",
                                 "--cores", CORE_LIST, "--disk", "fake.hangs"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            # The run has started its child: the bound only stops a broken tool.
            child = os.path.join(self.build, "hangs.child")
            deadline = time.monotonic() + 120
            while not (os.path.exists(child) and read(child).strip()):
                self.assertLess(time.monotonic(), deadline, "the run never started its child")
                self.assertIsNone(tool.poll(), "the tool ended before the run started")
                time.sleep(0.05)
            tool.send_signal(signal.SIGTERM)
            out = tool.communicate(timeout=120)[0]
        finally:
            if tool.poll() is None:
                tool.kill()
                tool.wait()
        self.assertEqual(tool.returncode, 128 + signal.SIGTERM, out)
        self.assertIn("interrupted by SIGTERM", out)
        self.assertIn("fake.hangs: 0 of 0 passed, 2 not run", out)
        self.assertEqual(self.runs_of("hangs"), 1)
        self.assertEqual(left_in(self.work), [])
        load = re.findall(r"pid (\d+)", "\n".join(
            l for l in out.splitlines() if l.startswith(("busy loops:", "disk writer:"))))
        self.assertEqual(len(load), len(CORES) + 1, out)
        for pid in load:
            self.assertFalse(alive(int(pid)), f"{pid} outlived the tool")


if __name__ == "__main__":
    unittest.main(verbosity=2)
