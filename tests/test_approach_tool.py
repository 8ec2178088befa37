"""The offline storm tracker, build/bin/stormlark-approach, as a user runs
it: strike records on standard input, warnings as JSON lines out."""

import json
import math
import os
import random
import subprocess
import unittest

BIN = os.path.join(os.path.abspath(os.environ.get("STORMLARK_BIN", "../build/bin")), "stormlark-approach")
KM_PER_DEG = 6371.0088 * math.pi / 180
T0 = 1_700_000_000_000_000_000


def record(time_ns, lat, lon, delay=2.0):
    return json.dumps({"time": time_ns, "lat": lat, "lon": lon, "alt": 0, "pol": 0, "mds": 0, "mcg": 0,
                       "status": 0, "region": 1, "sig": [], "delay": delay, "lonc": 0, "latc": 0})


def coming_cell(lat0, lon0, minutes=70, per_min=15, speed_kmh=40, seed=3):
    """A cell 60 km west of the centre moving east, in arrival order."""
    rng = random.Random(seed)
    km_lon = KM_PER_DEG * math.cos(math.radians(lat0))
    strikes = []
    for second in range(minutes * 60):
        if rng.random() < per_min / 60:
            x = -60 + speed_kmh * second / 3600 + rng.gauss(0, 3)
            y = rng.gauss(0, 3)
            delay = rng.uniform(1, 8)
            strikes.append((second + delay, record(T0 + second * 10**9, lat0 + y / KM_PER_DEG, lon0 + x / km_lon,
                                                   round(delay, 1))))
    return [line for _, line in sorted(strikes)]


def run(args, lines):
    return subprocess.run([BIN, *args], input="".join(line + "\n" for line in lines), capture_output=True,
                          text=True, timeout=30)


class ApproachTool(unittest.TestCase):
    def test_a_coming_cell_gives_a_warning_line_with_every_field(self):
        for lat, lon, args in ((56.95, 24.1, ["-a", "56.95", "-o", "24.1"]),
                               (-33.9, 18.4, ["-a-33.9", "-o18.4"])):
            with self.subTest(lat=lat):
                done = run(args + ["--radius-km", "20", "--horizon", "30", "--range", "150"], coming_cell(lat, lon))
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                warnings = [json.loads(line) for line in done.stdout.splitlines()]
                self.assertTrue(warnings)
                first = warnings[0]
                for key in ("cell", "time", "cell_lat", "cell_lon", "speed_kmh", "heading_deg", "eta_s",
                            "closest_km"):
                    self.assertIn(key, first)
                self.assertAlmostEqual(first["heading_deg"], 90, delta=10)
                self.assertAlmostEqual(first["speed_kmh"], 40, delta=6)
                # Its centre enters 20 km at 60 minutes.
                entry_min = (first["time"] - T0) / 60e9 + first["eta_s"] / 60
                self.assertAlmostEqual(entry_min, 60, delta=3)

    def test_a_line_that_is_not_a_record_is_skipped_with_one_line_on_standard_error(self):
        lines = coming_cell(56.95, 24.1)
        lines[10:10] = ["not json", '{"time": 1}', ""]
        done = run(["-a", "56.95", "-o", "24.1", "--radius-km", "20"], lines)
        self.assertEqual(done.returncode, 0)
        errors = done.stderr.splitlines()
        self.assertEqual([e.split(":")[0] for e in errors], ["Skipping line 11", "Skipping line 12", "Skipping line 13"])
        self.assertTrue(done.stdout)

    def test_bad_options_are_refused(self):
        for args in (["-a", "56.95", "-o", "24.1"],                          # no radius
                     ["-a", "95", "-o", "24.1", "--radius-km", "20"],        # latitude out of range
                     ["-a", "56.95", "-o", "24.1", "--radius-km", "x"]):
            with self.subTest(args=args):
                done = run(args, [])
                self.assertNotEqual(done.returncode, 0)
                self.assertTrue(done.stderr)


if __name__ == "__main__":
    unittest.main()
