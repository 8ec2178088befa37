"""The opt-in alert policy end to end: a radius, a cooldown whose next round
sums up the strikes held back, a closer strike breaking through, a push
refused with 429 and Retry-After, and the all-clear once the area has been
quiet. The feed, the geocoder and the push server are local stand-ins."""

import json
import os
import re
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "demo"))
import feed_server  # noqa: E402
import storm  # noqa: E402
import testca  # noqa: E402
from http_peer import HttpPeer  # noqa: E402
from notifier_process import Notifier  # noqa: E402
from strike_frames import notifier_env  # noqa: E402

CENTRE = (56.95, 24.1)
# The push server records a request before the notifier prints its outcome,
# so the waits below look for both.
SENT = "Notification sent to 127.0.0.1 topic t-"
KM_PER_DEGREE_LAT = 6371.0 * 3.141592653589793 / 180


def strike_north(km, delay):
    """A strike `km` due north of the centre; `delay` tells it apart."""
    lat = CENTRE[0] + km / KM_PER_DEGREE_LAT
    return storm.lzw_encode(json.dumps({
        "time": time.time_ns() - 2_000_000_000, "lat": lat, "lon": CENTRE[1], "alt": 0, "pol": 0, "mds": 0,
        "mcg": 0, "status": 0, "region": 1, "sig": [], "delay": delay, "lonc": 0, "latc": 0}))


class TimedPeer(HttpPeer):
    """An HTTP peer that also notes when each request came."""

    def __init__(self, responses):
        super().__init__(responses)
        self.times = []
        self.on_request = lambda _record: self.times.append(time.monotonic())


def run(policy_args, frames, push_script, done, timeout=30):
    """Plays the frames on one feed connection to a notifier with the policy
    arguments and --lang en,ru; gives (console text, geocoder, push server)."""
    with tempfile.TemporaryDirectory() as tmp, \
            TimedPeer([{"body": '{"display_name":"Riga"}'}]) as geocoder, TimedPeer(push_script) as push:
        ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
        script = [("await_messages", 1)] + frames
        with feed_server.FeedServer(ca.server_context(), [script]) as server, \
                Notifier(["-a", str(CENTRE[0]), "-o", str(CENTRE[1]), "-n", "t", "--lang", "en,ru", *policy_args],
                         env=notifier_env(ca.ca_pem, server.port, STORMLARK_NOMINATIM_URL=geocoder.url,
                                          STORMLARK_NTFY_URL=push.url)) as notifier:
            text = notifier.read_until(lambda t: done(t, push), timeout=timeout)
    return text.split("101 Switching Protocols\n", 1)[-1], geocoder, push


def published(push):
    return [json.loads(r["body"]) for r in push.requests]


class CooldownAndAllClear(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        frames = [("text", strike_north(20, 1.5)),
                  ("text", strike_north(20, 2.5)),   # the same cell: its place comes from the cache
                  ("text", strike_north(21, 3.5)),   # a cell never looked up
                  ("text", strike_north(40, 4.5)),   # beyond the radius
                  ("sleep", 2.5),
                  ("text", strike_north(23, 5.5))]   # after the cooldown: the next round
        cls.started = time.monotonic()
        cls.text, cls.geocoder, cls.push = run(
            ["-d", "1", "--radius-km", "30", "--cooldown", "2", "--all-clear", "0.05"], frames, [{}],
            lambda t, push: len(push.requests) >= 6 and t.count(SENT) >= 6)

    def test_console_reports_every_strike_inside_and_says_which_were_not_pushed(self):
        reports = re.findall(r"Delay: ([\d.]+)ms, offset to now: -?\d+ms, status: 0, region: 1 \| \n"
                             r" Strike at: [\d.]+, [\d.]+ \| Distance to you: ([\d.]+) km \| Location: (.*)\n(Not pushed.*\n)?",
                             self.text)
        self.assertEqual(reports, [("1.5", "20.00", "Riga", ""),
                                   ("2.5", "20.00", "Riga", "Not pushed: cooldown, 2 s left\n"),
                                   ("3.5", "21.00", "not looked up", "Not pushed: cooldown, 2 s left\n"),
                                   ("5.5", "23.00", "Riga", "")], self.text)
        self.assertIn("\rDelay: 4.5ms, offset to now: ", self.text)  # outside the radius: a status line

    def test_lookups_only_for_alerts(self):
        self.assertEqual(len(self.geocoder.requests), 2)
        self.assertGreaterEqual(self.geocoder.times[1] - self.geocoder.times[0], 1.0)

    def test_rounds_in_every_language_then_the_all_clear(self):
        alerts = published(self.push)
        self.assertEqual([a["topic"] for a in alerts], ["t-en", "t-ru"] * 3)
        self.assertNotIn("Since the last alert", alerts[0]["message"])
        self.assertIn("\n• Since the last alert: 3 strikes, nearest 20.00 km away\nStay safe! 🌩️",
                      alerts[2]["message"])
        self.assertIn("\n• С последнего оповещения: 3 удара, ближайший — в 20.00 км\n", alerts[3]["message"])
        self.assertEqual([a["title"] for a in alerts[4:]], ["✅ All clear", "✅ Гроза прошла"])
        # The all-clear comes once 3 s have passed after the last strike inside.
        self.assertGreaterEqual(self.push.times[4] - self.push.times[2], 2.8)
        self.assertEqual(self.text.count("Notification sent to 127.0.0.1 topic t-"), 6)


class BreakThroughAndRefusal(unittest.TestCase):
    def test_a_closer_strike_breaks_through_and_a_refused_language_is_sent_again_after_retry_after(self):
        refused = {"status": 429, "headers": [["Retry-After", "1"]],
                   "body": '{"code":42901,"http":429,"error":"limit reached: too many requests"}'}
        frames = [("text", strike_north(20, 1.5)), ("sleep", 0.3), ("text", strike_north(15, 2.5))]
        text, _, push = run(["--cooldown", "600"], frames, [{}, {}, refused, {}],
                            lambda t, push: len(push.requests) >= 5 and t.count(SENT) >= 4)
        alerts = published(push)
        self.assertEqual([a["topic"] for a in alerts], ["t-en", "t-ru", "t-en", "t-en", "t-ru"])
        self.assertIn("Distance to you: 15.00 km", alerts[3]["message"])
        self.assertGreaterEqual(push.times[3] - push.times[2], 1.0)
        self.assertIn("Failed to send notification to t-en: HTTP 429 Too Many Requests\n", text)
        self.assertEqual(text.count("Notification sent to 127.0.0.1 topic t-"), 4)


if __name__ == "__main__":
    unittest.main()
