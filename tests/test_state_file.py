"""The state file (STORMLARK_STATE_FILE): a storm that survives kill -9 and
a restart, with the alert policy and the MQTT output against a real
mosquitto; files that cannot be taken up; rounds an orderly stop could not
send, named by the next start."""

import json
import os
import re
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
from waiting import wait_until  # noqa: E402
from notifier_process import Notifier, offline_env  # noqa: E402
from strike_frames import notifier_env, strike_at  # noqa: E402

ARGS = ["-a", "56.95", "-o", "24.1", "-n", "t", "--cooldown", "600", "--all-clear", "1"]
STATE_TOPIC = "stormlark/t/state"


def kept(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


class KillAndRestart(unittest.TestCase):
    def test_a_storm_survives_kill_9_and_a_restart_within_the_all_clear_time(self):
        # Under the alert policy, and with home automation alone, whose storm
        # ends after 30 quiet minutes.
        for args, pushes in ((ARGS, 1), (["-a", "56.95", "-o", "24.1", "-n", "t"], 3)):
            with self.subTest(" ".join(args[6:]) or "no policy"):
                self.kill_and_restart(args, pushes)

    def kill_and_restart(self, args, pushes):
        first = [("await_messages", 1),
                 ("text", strike_at(57.05, 24.2, 1.5)), ("sleep", 0.3),  # the storm's first alert
                 ("text", strike_at(57.0, 24.15, 2.5)), ("sleep", 60)]   # held back by the cooldown
        second = [("await_messages", 1), ("sleep", 1.5),
                  ("text", strike_at(57.02, 24.2, 3.5)), ("sleep", 60)]  # still within the cooldown
        with tempfile.TemporaryDirectory() as tmp, \
                HttpPeer([{"body": '{"display_name":"Riga"}'}]) as geocoder, HttpPeer([{}]) as push:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            state_file = os.path.join(tmp, "state.json")
            with MqttBroker(os.path.join(tmp, "broker")) as broker, MqttSubscriber(broker) as subscriber, \
                    feed_server.FeedServer(ca.server_context(), [first, second]) as feed:
                env = notifier_env(ca.ca_pem, feed.port, STORMLARK_NOMINATIM_URL=geocoder.url,
                                   STORMLARK_NTFY_URL=push.url, STORMLARK_MQTT_URL=broker.url(),
                                   STORMLARK_STATE_FILE=state_file)
                with Notifier(args, env=env) as notifier:
                    written = wait_until(lambda: (kept(state_file) or {}).get("seconds") and sum(
                        s[1] for s in kept(state_file)["seconds"]) == 2, 10)
                    notifier.finish(expect_exit=False)  # SIGKILL: no goodbye, no last write
                self.assertTrue(written)
                last_before = [json.loads(m.payload) for m in subscriber.messages if m.topic == STATE_TOPIC][-1]
                self.assertTrue(last_before["storm_nearby"])
                restarted_at = time.monotonic()
                with Notifier(args, env=env) as notifier:
                    notifier.read_until(lambda t: "Delay: 3.5ms" in t and (pushes > 1 or "Not pushed" in t))
                    subscriber.wait_for(lambda ms: any(
                        m.topic == STATE_TOPIC and m.at > restarted_at and json.loads(m.payload)["strikes_10min"] == 3
                        for m in ms))
                    wait_until(lambda: len(push.requests) >= pushes, 5)
                    time.sleep(0.5)
                    _, text, _ = notifier.finish(expect_exit=False)
        self.assertRegex(text, re.escape(f"State file {state_file} taken up: the storm goes on: last strike at ")
                         + r"\d\d:\d\d:\d\d UTC, \d+\.\d km away")
        # Under the policy the next strike is held back by the running
        # cooldown, not pushed as a new storm: the one push is the first run's.
        self.assertEqual("Not pushed: cooldown, " in text, pushes == 1)
        self.assertEqual(len(push.requests), pushes)
        after = [json.loads(m.payload) for m in subscriber.messages
                 if m.topic == STATE_TOPIC and m.at > restarted_at]
        self.assertTrue(after)
        # Never "safe" in the middle of the storm, and the last strike and
        # the counts as they were until the next strike.
        self.assertTrue(all(s["storm_nearby"] for s in after), after)
        self.assertEqual((after[0]["last_time"], after[0]["last_distance_km"], after[0]["strikes_10min"]),
                         (last_before["last_time"], last_before["last_distance_km"], 2))
        self.assertEqual(after[-1]["strikes_10min"], 3)


class FilesThatCannotBeTakenUp(unittest.TestCase):
    def test_each_is_named_in_one_line_and_the_notifier_runs_on(self):
        key = {"topic": "t", "center_lat": 56.95, "center_lon": 24.1, "delta": 1.5}
        good = {"format": 1, "key": key, "written_ms": int(time.time() * 1000), "languages": [], "seconds": []}
        cases = [
            ("missing", None, "not found: no storm to take up"),
            ("corrupt", "{\"format\":1,", "ignored: not a state file: EOF while parsing an object at line 1 column 12"),
            ("newer", json.dumps(dict(good, format=9)), "ignored: written by a newer version (format 9)"),
            ("another topic", json.dumps(dict(good, key=dict(key, topic="other"))),
             "ignored: kept for another topic or area"),
            ("a directory", "dir", "ignored: cannot read it: Is a directory (os error 21)"),
            ("no storm", json.dumps(good), "taken up: no storm was running"),
            ("an old storm", json.dumps(dict(good, written_ms=good["written_ms"] - 120_000, storm={
                "last_strike_ms": good["written_ms"] - 130_000, "quiet_proven_ms": 0,
                "last_round_ms": good["written_ms"] - 130_000, "nearest_alerted_km": 5, "untold": {"strikes": 0}})),
             "taken up: its storm is over, the notifier was stopped for longer than the quiet time"),
        ]
        for name, content, line in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "state.json")
                if content == "dir":
                    os.mkdir(path)
                elif content is not None:
                    with open(path, "w") as f:
                        f.write(content)
                with Notifier(ARGS, env=offline_env(STORMLARK_STATE_FILE=path)) as notifier:
                    text = notifier.read_until(lambda t: "Failed to connect" in t)
                    running = notifier.proc.poll() is None
                    notifier.finish(expect_exit=False)
                self.assertIn(f"State file {path} {line}\n", text)
                self.assertEqual(text.count("State file"), 1, text)
                self.assertTrue(running)

    def test_a_file_that_cannot_be_written_gives_one_line_however_many_strikes(self):
        frames = [("await_messages", 1)] + [
            step for i in range(3) for step in (("text", strike_at(57.05, 24.2, 1.5 + i)), ("sleep", 1.2))]
        with tempfile.TemporaryDirectory() as tmp, HttpPeer([{"body": "{}"}]) as geocoder, HttpPeer([{}]) as push:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            path = os.path.join(tmp, "missing-dir", "state.json")
            with feed_server.FeedServer(ca.server_context(), [frames + [("sleep", 30)]]) as feed:
                env = notifier_env(ca.ca_pem, feed.port, STORMLARK_NOMINATIM_URL=geocoder.url,
                                   STORMLARK_NTFY_URL=push.url, STORMLARK_STATE_FILE=path)
                with Notifier(ARGS, env=env) as notifier:
                    notifier.read_until(lambda t: t.count("Not pushed") == 2)
                    time.sleep(1.5)
                    _, text, _ = notifier.finish(expect_exit=False)
        self.assertEqual(text.count("Cannot write the state file"), 1, text)
        self.assertIn(f"Cannot write the state file {path}: cannot create its temporary file: "
                      "No such file or directory (os error 2)\n", text)


class OrderlyStop(unittest.TestCase):
    def test_rounds_an_orderly_stop_could_not_send_are_named_at_the_next_start(self):
        frames = [("await_messages", 1), ("text", strike_at(57.05, 24.2, 1.5)), ("sleep", 60)]
        with tempfile.TemporaryDirectory() as tmp, HttpPeer([{"body": "{}"}]) as geocoder, \
                HttpPeer([{"status": 500}]) as push:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            path = os.path.join(tmp, "state.json")
            with feed_server.FeedServer(ca.server_context(), [frames]) as feed:
                env = notifier_env(ca.ca_pem, feed.port, STORMLARK_NOMINATIM_URL=geocoder.url,
                                   STORMLARK_NTFY_URL=push.url, STORMLARK_STATE_FILE=path)
                with Notifier(ARGS, env=env) as notifier:
                    notifier.read_until(lambda t: "HTTP 500" in t)
                    notifier.proc.send_signal(signal.SIGTERM)
                    status, stopped, _ = notifier.finish(expect_exit=True)
            with Notifier(ARGS, env=offline_env(STORMLARK_STATE_FILE=path)) as notifier:
                text = notifier.read_until(lambda t: "Failed to connect" in t)
                notifier.finish(expect_exit=False)
            untold = kept(path)["languages"][0]["untold"]["strikes"]
        self.assertEqual(status, 0, stopped)
        unsent = re.search(r"not sent: (the alert of \d\d:\d\d:\d\d UTC)\.", stopped)
        self.assertTrue(unsent, stopped)
        self.assertIn(f"State file {path} taken up: the storm goes on", text)
        self.assertIn(f"Never sent before the restart: {unsent.group(1)}.\n", text)
        self.assertEqual(untold, 1)


if __name__ == "__main__":
    unittest.main()
