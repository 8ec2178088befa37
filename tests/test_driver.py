"""Start-up stops and the reconnect wait of the notifier, through the real
binary, with every feed connection going to a closed local port."""

import json
import os
import re
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
from notifier_process import Notifier  # noqa: E402

ARGS = ["-a", "56.95", "-o", "24.1", "-n", "alerts"]
FAILED_TO_CONNECT = re.compile(r"^Failed to connect, .+\. Retrying in 5 seconds\.\.\.$", re.M)


def boot_lines(out):
    return out.split("\n")[:8]


class StartUp(unittest.TestCase):
    def test_a_missing_or_broken_catalogue_stops_before_any_connection(self):
        for name, content, named in [("missing", None, "No such file or directory"),
                                     ("not json", "{\"type\": ", "detectors.json"),
                                     ("not a catalogue", json.dumps({"type": "FeatureCollection"}), "detectors.json")]:
            with self.subTest(name), tempfile.TemporaryDirectory() as cwd:
                if content is not None:
                    with open(os.path.join(cwd, "detectors.json"), "w") as f:
                        f.write(content)
                with Notifier(ARGS + ["-f"], cwd=cwd) as notifier:
                    status, out, err = notifier.finish(expect_exit=True)
                self.assertNotIn(status, (None, 0, 2), err)
                self.assertEqual(boot_lines(out)[5], "  detector_fetch: true")
                self.assertEqual(out.count("\n"), 8, out)  # the boot report and nothing more
                self.assertIn("detectors.json", err)
                self.assertIn(named, err)

    def test_without_the_flag_the_catalogue_is_never_opened(self):
        with tempfile.TemporaryDirectory() as cwd:
            os.mkdir(os.path.join(cwd, "detectors.json"))  # unreadable as a file
            with Notifier(ARGS, cwd=cwd) as notifier:
                out = notifier.read_until(lambda out: FAILED_TO_CONNECT.search(out))
                status, _, err = notifier.finish(expect_exit=False)
        self.assertIsNone(status, err)
        self.assertRegex(out, FAILED_TO_CONNECT)

    def test_standard_output_nobody_reads_is_a_stop(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            with Notifier(ARGS, stdout=write_end) as notifier:
                status, _, err = notifier.finish(expect_exit=True)
        finally:
            os.close(write_end)
        self.assertNotIn(status, (None, 0), err)
        self.assertIn("writing standard output", err)
        self.assertIn("Broken pipe", err)


class Reconnect(unittest.TestCase):
    def test_a_refused_connection_is_retried_after_the_wait(self):
        with Notifier(ARGS) as notifier:
            notifier.read_until(lambda out: len(FAILED_TO_CONNECT.findall(out)) >= 1)
            first = time.monotonic()
            out = notifier.read_until(lambda out: len(FAILED_TO_CONNECT.findall(out)) >= 2, timeout=15)
            second = time.monotonic()
            status, _, err = notifier.finish(expect_exit=False)
        self.assertIsNone(status, err)
        self.assertEqual(out.split("\n")[8:10], FAILED_TO_CONNECT.findall(out)[:2])
        self.assertEqual(len(FAILED_TO_CONNECT.findall(out)), 2, out)
        self.assertGreaterEqual(second - first, 4.5)


if __name__ == "__main__":
    unittest.main()
