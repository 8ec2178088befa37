"""Approach warnings in the notifier (--approach): a short, fast-moving
storm replayed through the feed (strike times up to now, a cell some tens
of km west of the centre coming east), its warning pushed in three
languages and told on the console."""

import json
import math
import os
import random
import re
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import feed_server  # noqa: E402
import testca  # noqa: E402
from http_peer import HttpPeer  # noqa: E402
from mqtt_broker import MqttBroker, MqttSubscriber  # noqa: E402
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
    def test_a_coming_cell_is_pushed_in_every_language_told_on_the_console_and_shown_to_home_automation(self):
        frames = [("await_messages", 1)] + coming_cell() + [("sleep", 30)]
        with tempfile.TemporaryDirectory() as tmp, HttpPeer([{"body": "{}"}]) as geocoder, HttpPeer([{}]) as push:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            with MqttBroker(os.path.join(tmp, "broker")) as broker, MqttSubscriber(broker) as subscriber, \
                    feed_server.FeedServer(ca.server_context(), [frames]) as feed:
                env = notifier_env(ca.ca_pem, feed.port, STORMLARK_NOMINATIM_URL=geocoder.url,
                                   STORMLARK_NTFY_URL=push.url, STORMLARK_MQTT_URL=broker.url())
                with Notifier(["-a", "56.95", "-o", "24.1", "-n", "t", "--lang", "en,ru,lv", "--radius-km", "20",
                               "--approach"], env=env) as notifier:
                    notifier.read_until(lambda t: t.count("(approach)") >= 3, timeout=20)
                    shown = subscriber.wait_for(lambda ms: any(
                        m.topic == "stormlark/t/state" and json.loads(m.payload).get("approaching")
                        for m in ms), timeout=10)
                    _, text, _ = notifier.finish(expect_exit=False)
        lines = [line for line in text.replace("\r", "\n").split("\n") if line.startswith("Storm approaching")]
        self.assertEqual(len(lines), 1, text[-2000:])
        self.assertRegex(lines[0], r"^Storm approaching: cell \d+, [34]\d km W, moving E at [56]\d km/h, "
                                   r"expected within 20 km in about [12]\d min, 2\d\d strikes in the last 10 min, \w+$")

        pushes = {p["topic"]: p for p in (json.loads(r["body"]) for r in push.requests)}
        self.assertEqual(sorted(pushes), ["t-en", "t-lv", "t-ru"])
        self.assertEqual([pushes[t]["title"] for t in ("t-en", "t-ru", "t-lv")],
                         ["⛈\uFE0F Storm approaching", "⛈\uFE0F Приближается гроза", "⛈\uFE0F Tuvojas negaiss"])
        self.assertRegex(pushes["t-en"]["message"], r"^\d+ km west of you, moving east at \d+ km/h\n"
                                                    r"Expected within 20 km in about \d+ min\n")
        self.assertIn("к западу от вас, движется на восток", pushes["t-ru"]["message"])
        self.assertIn("uz rietumiem no jums, virzās austrumu virzienā", pushes["t-lv"]["message"])
        for p in pushes.values():
            # The map buttons show the cell's position, some 40 km west.
            lat, lon = map(float, p["actions"][0]["url"].removeprefix("geo:").split(","))
            self.assertAlmostEqual(lat, CENTRE[0], delta=0.1)
            self.assertAlmostEqual(lon, CENTRE[1] - 0.65, delta=0.25)

        self.assertTrue(shown)
        state = next(json.loads(m.payload) for m in subscriber.messages
                     if m.topic == "stormlark/t/state" and json.loads(m.payload).get("approaching"))
        self.assertAlmostEqual(state["approach_bearing_deg"], 270, delta=10)
        self.assertAlmostEqual(state["approach_heading_deg"], 90, delta=10)
        self.assertAlmostEqual(state["approach_speed_kmh"], 60, delta=10)
        self.assertGreater(state["approach_distance_km"], 20)
        self.assertRegex(state["approach_arrival"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d")
        configs = {m.topic for m in subscriber.messages if m.topic.startswith("homeassistant/")}
        for entity in ("binary_sensor/{}/approaching", "sensor/{}/approach_distance", "sensor/{}/approach_arrival"):
            self.assertTrue(any(re.fullmatch("homeassistant/" + entity.format("[^/]+") + "/config", t)
                                for t in configs), entity)

if __name__ == "__main__":
    unittest.main()
