"""The notifier's command line through the real binary: help, version, usage
errors (status 2, nothing else run) and the boot report for accepted input."""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
from notifier_process import Notifier  # noqa: E402

REQUIRED = ["-a", "56.95", "-o", "24.1", "-n", "alerts"]


def boot(lat="56.95", lon="24.1", delta="1.5", topic="alerts", fetch="false", langs='["en"]', priority="3"):
    return (f"Boot arguments:\n  center_lat: {lat}\n  center_lon: {lon}\n  delta: {delta}\n"
            f"  ntfy_topic: {topic}\n  detector_fetch: {fetch}\n  langs: {langs}\n  priority: {priority}\n")


# (name, arguments, boot report expected, or None for a usage error, plus the
# text its message must contain).
ACCEPTED = [
    ("defaults", ["--ntfy", "alerts", "-a", "56.95", "-o", "24.1"], boot()),
    ("exponent", ["-a", "1e1", "-o", "24.1", "-n", "alerts"], boot(lat="10")),
    ("leading zero is decimal", ["-a", "010", "-o", "24.1", "-n", "alerts"], boot(lat="10")),
    ("nan and inf in any case", ["-a", "nan", "-o-INF", "-n", "alerts", "-d", "Inf"],
     boot(lat="NaN", lon="-inf", delta="inf")),
    ("attached negative values", ["-a-33.9", "--center-lon=-70.5", "-n", "alerts", "-d0"],
     boot(lat="-33.9", lon="-70.5", delta="0")),
    ("detector flag", REQUIRED + ["-f"], boot(fetch="true")),
    ("repeated lang appends", REQUIRED + ["--lang", "en,lv", "--lang", "RU"], boot(langs='["en", "lv", "RU"]')),
    ("empty attached lang", REQUIRED + ["--lang="], boot(langs='[""]')),
    ("empty separate lang", REQUIRED + ["--lang", ""], boot(langs='[""]')),
    ("lang pieces untrimmed", REQUIRED + ["--lang", "en, ru,"], boot(langs='["en", " ru", ""]')),
    ("lang escapes", REQUIRED + ["--lang", 'a"b\\c\td\ne\x1b'], boot(langs='["a\\"b\\\\c\\td\\ne\\u{1b}"]')),
    ("priority zero", REQUIRED + ["-p", "0"], boot(priority="0")),
    ("priority nine", REQUIRED + ["--priority", "9"], boot(priority="9")),
    ("priority attached negative", REQUIRED + ["--priority=-1"], boot(priority="-1")),
    ("priority short attached negative", REQUIRED + ["-p-1"], boot(priority="-1")),
    ("last repeated value wins", REQUIRED + ["-d", "1", "--delta", "2.25", "-n", "storms"],
     boot(delta="2.25", topic="storms")),
    ("flag and value letter together", ["-fa", "5", "-o", "6", "-n", "t"],
     boot(lat="5", lon="6", topic="t", fetch="true")),
]

REJECTED = [
    ("missing topic", ["-a", "1", "-o", "2"], "--ntfy"),
    ("missing latitude", ["-o", "2", "-n", "t"], "--center-lat"),
    ("underscore topic option", REQUIRED + ["--ntfy_topic", "x"], "--ntfy_topic"),
    ("plural lang option", REQUIRED + ["--langs", "en"], "--langs"),
    ("positional argument", REQUIRED + ["extra"], "extra"),
    ("non-numeric latitude", ["-a", "north", "-o", "2", "-n", "t"], "--center-lat"),
    ("hexadecimal", ["-a", "0x10", "-o", "2", "-n", "t"], "--center-lat"),
    ("hexadecimal float", ["-a", "1", "-o", "0x1p3", "-n", "t"], "--center-lon"),
    ("fractional priority", REQUIRED + ["-p", "2.5"], "--priority"),
    ("priority beyond 32 bits", REQUIRED + ["-p", "3000000000"], "--priority"),
    ("separate negative priority", REQUIRED + ["--priority", "-1"], "--priority"),
    ("separate negative latitude", ["-a", "-33.9", "-o", "2", "-n", "t"], "-a"),
    ("option as topic", ["-a", "1", "-o", "2", "-n", "--lang"], "-n"),
    ("lone dash as delta", REQUIRED + ["-d", "-"], "-d"),
    ("value missing at the end", REQUIRED + ["--delta"], "--delta"),
    ("lang without value", REQUIRED + ["--lang"], "--lang"),
    ("flag with a value", REQUIRED + ["--detector-fetch=false"], "--detector-fetch"),
    ("an all-clear under a second", REQUIRED + ["--all-clear", "1e-9"], "--all-clear"),
]


class CommandLine(unittest.TestCase):
    def test_accepted_arguments_print_the_boot_report_and_go_on(self):
        with tempfile.TemporaryDirectory() as cwd:
            with open(os.path.join(cwd, "detectors.json"), "w") as f:
                json.dump({"type": "FeatureCollection", "features": []}, f)
            for name, args, report in ACCEPTED:
                with self.subTest(name), Notifier(args, cwd=cwd) as notifier:
                    notifier.read_until(lambda out: out.count("\n") >= 8)
                    status, out, err = notifier.finish(expect_exit=False)
                    self.assertEqual(out[:len(report)], report)
                    self.assertNotEqual(status, 2, err)
                    self.assertNotIn("Run with --help", err)

    def test_usage_errors_exit_with_status_2_before_anything_else(self):
        for name, args, named in REJECTED:
            with self.subTest(name), Notifier(args) as notifier:
                status, out, err = notifier.finish(expect_exit=True)
                self.assertEqual(status, 2, err)
                self.assertEqual(out, "")
                self.assertIn(named, err)

    def test_a_square_that_cuts_the_radius_circle_is_warned_of_once_and_the_run_goes_on(self):
        for args, warned in [(REQUIRED + ["--radius-km", "25", "-d", "0.1"], True),
                             (REQUIRED + ["--radius-km", "25"], False)]:
            with self.subTest(args), Notifier(args) as notifier:
                notifier.read_until(lambda out: "Failed to connect" in out)
                status, out, err = notifier.finish(expect_exit=False)
                self.assertIsNone(status, err)
                self.assertEqual(err.count("stormlark: warning: --delta 0.1 cuts the --radius-km 25 circle"),
                                 1 if warned else 0, err)

    def test_help_and_version_go_to_standard_output(self):
        for args, expected in [
            (["--help"], ["This project takes the information given by Stormlark, and sends notifications to "
                          "your phone/devices at the moment that there's lightning strikes near you.",
                          "-a,--center-lat CENTER_LAT", "Latitude of the center of your view",
                          "-o,--center-lon CENTER_LON", "Longitude of the center of your view",
                          "-d,--delta DELTA=1.5", "Delta, also known as radius from the center of your view",
                          "-n,--ntfy NTFY_TOPIC", "The topic notifications will be sent to",
                          "-f,--detector-fetch", "Views detectors",
                          "--lang LANGS=en", 'Notification languages, comma separated (e.g. "en,lv,ru")',
                          "-p,--priority PRIORITY=3", 'under the fold in "Other notifications"',
                          "-V,--version", "STORMLARK_FEED_DOMAIN", "STORMLARK_NTFY_TOKEN", "SSL_CERT_FILE"]),
            (["-h", "-a", "1"], ["Usage: stormlark"]),
            (["-V"], ["stormlark 0.1.2\n"]),
            (["--version"], ["stormlark 0.1.2\n"]),
        ]:
            with self.subTest(args), Notifier(args) as notifier:
                status, out, err = notifier.finish(expect_exit=True)
                self.assertEqual(status, 0, err)
                for text in expected:
                    self.assertIn(text, out)
                self.assertNotIn("Boot arguments", out)

    def test_help_lists_the_options_in_order(self):
        with Notifier(["--help"]) as notifier:
            _, out, _ = notifier.finish(expect_exit=True)
        positions = [out.index(name) for name in
                     ["--center-lat", "--center-lon", "--delta", "--ntfy", "--detector-fetch", "--lang", "--priority"]]
        self.assertEqual(positions, sorted(positions))


if __name__ == "__main__":
    unittest.main()
