"""Approach warnings in the notifier (--approach): a short, fast-moving
storm replayed through the feed (strike times up to now, a cell some tens
of km west of the centre coming east), its warning pushed in three
languages and told on the console."""

import json
import math
import os
import random
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import feed_server  # noqa: E402
import testca  # noqa: E402
from http_peer import HttpPeer  # noqa: E402
from notifier_process import Notifier  # noqa: E402
from strike_frames import notifier_env  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo"))
import storm  # noqa: E402

CENTRE = (56.95, 24.1)
KM_PER_DEG = 6371.0088 * math.pi / 180


def coming_cell(minutes=20, per_min=25, speed_kmh=60, start_km=-55, seed=5):
    """Frames of a cell that was `start_km` east of the centre `minutes` ago
    and moves east, its strike times ending now, in order."""
    rng = random.Random(seed)
    now_ns = time.time_ns()
    km_lon = KM_PER_DEG * math.cos(math.radians(CENTRE[0]))
    frames = []
    for second in range(minutes * 60):
        if rng.random() < per_min / 60:
            x = start_km + speed_kmh * second / 3600 + rng.gauss(0, 2.5)
            y = rng.gauss(0, 2.5)
            strike_ns = now_ns - (minutes * 60 - second) * 10**9
            frames.append(("text", storm.lzw_encode(json.dumps({
                "time": strike_ns, "lat": CENTRE[0] + y / KM_PER_DEG, "lon": CENTRE[1] + x / km_lon, "alt": 0,
                "pol": 0, "mds": 0, "mcg": 0, "status": 0, "region": 1, "sig": [], "delay": 2.0, "lonc": 0,
                "latc": 0}))))
    return frames


class ApproachWarnings(unittest.TestCase):
    def test_a_coming_cell_is_pushed_in_every_language_and_told_on_the_console(self):
        frames = [("await_messages", 1)] + coming_cell() + [("sleep", 30)]
        with tempfile.TemporaryDirectory() as tmp, HttpPeer([{"body": "{}"}]) as geocoder, HttpPeer([{}]) as push:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            with feed_server.FeedServer(ca.server_context(), [frames]) as feed:
                env = notifier_env(ca.ca_pem, feed.port, STORMLARK_NOMINATIM_URL=geocoder.url,
                                   STORMLARK_NTFY_URL=push.url)
                with Notifier(["-a", "56.95", "-o", "24.1", "-n", "t", "--lang", "en,ru,lv", "--radius-km", "20",
                               "--approach"], env=env) as notifier:
                    text = notifier.read_until(lambda t: t.count("(approach)") >= 3, timeout=20)
                    _, text, _ = notifier.finish(expect_exit=False)
        lines = [line for line in text.replace("\r", "\n").split("\n") if line.startswith("Storm approaching")]
        self.assertEqual(len(lines), 1, text[-2000:])
        self.assertRegex(lines[0], r"^Storm approaching: cell \d+, [34]\d km W, moving E at [56]\d km/h, "
                                   r"expected within 20 km in about [12]\d min, 2\d\d strikes in the last 10 min, \w+$")
        pushes = [json.loads(r["body"]) for r in push.requests]
        self.assertEqual(sorted(p["topic"] for p in pushes), ["t-en", "t-lv", "t-ru"])
        for p in pushes:
            self.assertTrue(p["title"].startswith("⛈"), p)
            # The map buttons show the cell's position, some 35 km west.
            self.assertTrue(p["actions"], p)

if __name__ == "__main__":
    unittest.main()
