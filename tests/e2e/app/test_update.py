"""The real program's update checker on a machine without an update feed."""
import os
import select
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from quendaro_e2e import *  # noqa: E402,F401,F403

FAILED = "quendaro: update check failed: "


class StderrLines:
    """The program's stderr line by line, read straight from the pipe (no hidden buffer)."""

    def __init__(self, program):
        self.fd = program.proc.stderr.fileno()
        self.pending = b""

    def next(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return None
            chunk = os.read(self.fd, 4096)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode() + "\n"


class UpdateCheckAtStart(unittest.TestCase):
    def test_failure_line_right_after_start_and_the_program_runs_on(self):
        program = Program()
        try:
            pid = wait_until(started_pid, 20, what="start-up log line")
            err = StderrLines(program)
            lines = []
            while not any(l.startswith(FAILED) for l in lines):
                line = err.next(20)
                self.assertIsNotNone(line, f"no update line on stderr; got {lines!r}")
                lines.append(line)
            failure = next(l for l in lines if l.startswith(FAILED))
            self.assertTrue(failure.endswith("\n"))
            self.assertGreater(len(failure.strip()), len(FAILED))
            # Only stderr: the log file never carries it.
            self.assertFalse(any("update check failed" in l for l in log_lines()))
            # The program runs on, and the next attempt waits for the period.
            later = []
            deadline = time.monotonic() + 3
            while (line := err.next(deadline - time.monotonic())) is not None:
                later.append(line)
            self.assertFalse([l for l in later if l.startswith(FAILED)], "a second attempt came before the period")
            self.assertIsNone(program.proc.poll())
            self.assertEqual(pid, program.proc.pid)
        finally:
            program.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
