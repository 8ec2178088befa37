"""A centre that follows the user (STORMLARK_MQTT_CENTER_TOPIC), against a
real mosquitto: a retained position taken before the first feed
connection, moves while running (a strike near the new centre inside, one
near the old centre not), a small move ignored, a long move leaving the
storm behind, bad messages ignored."""

import json
import os
import signal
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
from strike_frames import notifier_env, strike_at  # noqa: E402

TOPIC = "home/phone/position"
ARGS = ["-a", "56.95", "-o", "24.1", "-n", "t", "--radius-km", "20", "--cooldown", "600", "--all-clear", "1"]


def position(lat, lon, **extra):
    return json.dumps({"latitude": lat, "longitude": lon, "gps_accuracy": 10, **extra})



class CentreFollow(unittest.TestCase):
    def run_notifier(self, frames, before_start, while_running, wait_for, centre):
        with tempfile.TemporaryDirectory() as tmp, HttpPeer([{"body": "{}"}]) as geocoder, HttpPeer([{}]) as push:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            with MqttBroker(os.path.join(tmp, "broker")) as broker, MqttSubscriber(broker) as subscriber, \
                    feed_server.FeedServer(ca.server_context(), [frames + [("sleep", 60)]]) as feed:
                for payload in before_start:
                    subscriber._client.publish(TOPIC, payload, qos=1, retain=True).wait_for_publish(5)
                env = notifier_env(ca.ca_pem, feed.port, STORMLARK_NOMINATIM_URL=geocoder.url,
                                   STORMLARK_NTFY_URL=push.url, STORMLARK_MQTT_URL=broker.url(),
                                   STORMLARK_MQTT_CENTER_TOPIC=TOPIC)
                with Notifier(ARGS, env=env) as notifier:
                    for expect, payload in while_running:
                        notifier.read_until(lambda t: expect in t, timeout=15)
                        subscriber._client.publish(TOPIC, payload, qos=1).wait_for_publish(5)
                    notifier.read_until(wait_for, timeout=20)
                    # The state names the centre within its spacing.
                    subscriber.wait_for(lambda ms: any(
                        m.topic == "stormlark/t/state" and
                        (json.loads(m.payload)["center_lat"], json.loads(m.payload)["center_lon"]) == centre
                        for m in ms), timeout=5)
                    time.sleep(0.3)
                    _, text, _ = notifier.finish(expect_exit=False)
                states = [json.loads(m.payload) for m in subscriber.messages if m.topic == "stormlark/t/state"]
        return text.replace("\r", "\n"), states, push.requests

    def test_a_retained_position_is_the_centre_from_the_first_connection(self):
        frames = [("await_messages", 1),
                  ("text", strike_at(57.51, 25.01, 1.5)),   # 1.3 km from the phone
                  ("text", strike_at(56.95, 24.1, 2.5))]    # the configured centre, 80 km away
        text, states, pushes = self.run_notifier(frames, [position(57.5, 25.0)], [],
                                                 lambda t: "Delay: 2.5ms" in t, (57.5, 25.0))
        self.assertLess(text.index("Centre moved to 57.50000, 25.00000"), text.index("Connected to"))
        reports = [line for line in text.split("\n") if line.startswith("Delay: ")]
        self.assertTrue(any(line.startswith("Delay: 1.5ms") and "region" in line for line in reports), reports)
        self.assertFalse(any(line.startswith("Delay: 2.5ms") and "region" in line for line in reports), reports)
        self.assertEqual(len(pushes), 1)
        self.assertEqual((states[-1]["center_lat"], states[-1]["center_lon"]), (57.5, 25.0))

    def test_moves_while_running(self):
        frames = [("await_messages", 1),
                  ("text", strike_at(56.96, 24.11, 1.5)),   # inside: the storm starts, alerted
                  ("sleep", 2.5),
                  ("text", strike_at(56.97, 24.12, 2.5)),   # after a 50 m move: the same storm, held back
                  ("sleep", 2.5),
                  ("text", strike_at(57.41, 24.9, 3.5)),    # after a long move: a new storm, alerted at once
                  ("text", strike_at(56.95, 24.1, 4.5))]    # the old centre, 60 km away now: outside
        bad = ["home", position(95, 24), position(57, 24, gps_accuracy=2500)]
        text, states, pushes = self.run_notifier(
            frames, [],
            [("Delay: 1.5ms", position(56.9504, 24.1002)),
             ("Delay: 1.5ms", bad[0]), ("Delay: 1.5ms", bad[1]), ("Delay: 1.5ms", bad[2]),
             ("Not pushed: cooldown", position(57.4, 24.9))],
            lambda t: "Delay: 4.5ms" in t, (57.4, 24.9))
        self.assertEqual([line for line in text.split("\n") if line.startswith("Centre message on")],
                         [f"Centre message on {TOPIC} ignored: not JSON; the centre stays",
                          f"Centre message on {TOPIC} ignored: latitude 95 out of range; the centre stays",
                          f"Centre message on {TOPIC} ignored: GPS accuracy 2500 m; the centre stays"])
        # The 50 m move is no move; the long one is, and ends the storm.
        self.assertEqual([line for line in text.split("\n") if line.startswith("Centre moved")],
                         ["Centre moved to 57.40000, 24.90000"])
        self.assertIn("The storm at the old centre is left behind, with no all-clear: "
                      "the next strike inside starts a new one", text)
        reports = [line for line in text.split("\n") if line.startswith("Delay: ")]
        self.assertTrue(any(line.startswith("Delay: 3.5ms") and "region" in line for line in reports), reports)
        self.assertFalse(any(line.startswith("Delay: 4.5ms") and "region" in line for line in reports), reports)
        # Alerts: the first storm's strike and the new storm's first; no all-clear.
        bodies = [r["body"] for r in pushes]
        self.assertEqual(len(bodies), 2, bodies)
        self.assertFalse(any(b"All clear" in b for b in bodies))
        self.assertEqual((states[-1]["center_lat"], states[-1]["center_lon"]), (57.4, 24.9))
        self.assertTrue(states[-1]["storm_nearby"])

    def test_a_restart_resumes_at_the_kept_centre(self):
        first = [("await_messages", 1), ("sleep", 1.5), ("text", strike_at(57.41, 24.91, 1.5)), ("sleep", 60)]
        second = [("await_messages", 1), ("text", strike_at(57.41, 24.91, 2.5)), ("sleep", 60)]
        with tempfile.TemporaryDirectory() as tmp, HttpPeer([{"body": "{}"}]) as geocoder, HttpPeer([{}]) as push:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            state_file = os.path.join(tmp, "state.json")
            with MqttBroker(os.path.join(tmp, "broker")) as broker, MqttSubscriber(broker) as subscriber, \
                    feed_server.FeedServer(ca.server_context(), [first, second]) as feed:
                env = notifier_env(ca.ca_pem, feed.port, STORMLARK_NOMINATIM_URL=geocoder.url,
                                   STORMLARK_NTFY_URL=push.url, STORMLARK_MQTT_URL=broker.url(),
                                   STORMLARK_MQTT_CENTER_TOPIC=TOPIC, STORMLARK_STATE_FILE=state_file)
                with Notifier(ARGS, env=env) as notifier:
                    notifier.read_until(lambda t: "Connected to" in t)
                    # Not retained: only the state file can tell the next run.
                    subscriber._client.publish(TOPIC, position(57.4, 24.9), qos=1).wait_for_publish(5)
                    notifier.read_until(lambda t: "Delay: 1.5ms" in t and "Notification sent" in t)
                    notifier.proc.send_signal(signal.SIGTERM)
                    notifier.finish(expect_exit=True)
                with Notifier(ARGS, env=env) as notifier:
                    # The strike's decision is the line after its report.
                    text = notifier.read_until(
                        lambda t: "Delay: 2.5ms" in t and ("Not pushed" in t or "Notification sent" in t))
                    notifier.finish(expect_exit=False)
        text = text.replace("\r", "\n")
        self.assertLess(text.index("Centre moved to 57.40000, 24.90000"), text.index("Connected to"))
        # Inside, near the kept centre: the storm goes on, held back by its cooldown.
        self.assertRegex(text, r"Delay: 2\.5ms, offset to now: -?\d+ms, status: 0, region: 1")
        self.assertIn("Not pushed: cooldown", text)


if __name__ == "__main__":
    unittest.main()
