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


def run(policy_args, frames, push_script, done, timeout=30, langs="en,ru", geocoder_script=None, env=None):
    """Plays the frames on one feed connection to a notifier with the policy
    arguments and --lang `langs`; gives (console text, geocoder, push server)."""
    geocoder_script = geocoder_script or [{"body": '{"display_name":"Riga"}'}]
    with tempfile.TemporaryDirectory() as tmp, \
            TimedPeer(geocoder_script) as geocoder, TimedPeer(push_script) as push:
        ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
        script = [("await_messages", 1)] + frames
        with feed_server.FeedServer(ca.server_context(), [script]) as server, \
                Notifier(["-a", str(CENTRE[0]), "-o", str(CENTRE[1]), "-n", "t", "--lang", langs, *policy_args],
                         env=notifier_env(ca.ca_pem, server.port, STORMLARK_NOMINATIM_URL=geocoder.url,
                                          STORMLARK_NTFY_URL=push.url, **(env or {}))) as notifier:
            text = notifier.read_until(lambda t: done(t, push), timeout=timeout)
    return text.split("101 Switching Protocols\n", 1)[-1], geocoder, push


def published(push):
    return [json.loads(r["body"]) for r in push.requests]


def lines_apart(text, prefix):
    """The lines that start with `prefix`, each required to stand on a line
    of its own (after a line end, never after a status line)."""
    found = re.findall(r"(^|.)(" + re.escape(prefix) + r"[^\n]*)\n", text, re.M)
    return [(before, line) for before, line in found]


class CooldownAndAllClear(unittest.TestCase):
    """A storm under --cooldown 2 --all-clear 0.05 (3 s): the first strike is
    pushed, those held back are summed up when the cooldown ends, and the
    all-clear comes with the first frame after 3 quiet seconds."""

    @classmethod
    def setUpClass(cls):
        frames = [("text", strike_north(20, 1.5)),
                  ("sleep", 0.5),                    # its name is found meanwhile
                  ("text", strike_north(20, 2.5)),   # the same cell: its place comes from the cache
                  ("text", strike_north(21, 3.5)),   # a cell never looked up
                  ("text", strike_north(40, 4.5)),   # beyond the radius
                  ("sleep", 2.5),                    # the cooldown ends: a summary of 2.5 and 3.5
                  ("text", strike_north(23, 5.5)),   # held: a new cooldown runs
                  ("sleep", 5),                      # quiet, and no frame: no all-clear yet
                  ("text", strike_north(40, 6.5))]   # a frame from elsewhere ends the storm
        cls.text, cls.geocoder, cls.push = run(
            ["-d", "1", "--radius-km", "30", "--cooldown", "2", "--all-clear", "0.05"], frames, [{}],
            lambda t, push: len(push.requests) >= 8 and t.count(SENT) >= 8)

    def test_console_reports_every_strike_inside_at_once_and_the_place_on_its_own_line(self):
        reports = re.findall(r"Delay: ([\d.]+)ms, offset to now: -?\d+ms, status: 0, region: 1 \| \n"
                             r" Strike at: [\d.]+, [\d.]+ \| Distance to you: ([\d.]+) km \| Location: (.*)\n"
                             r"(?:(Not pushed: cooldown), \d s left\n)?",
                             self.text)
        self.assertEqual(reports, [("1.5", "20.00", "looking up", ""),
                                   ("2.5", "20.00", "Riga", "Not pushed: cooldown"),
                                   ("3.5", "21.00", "not looked up", "Not pushed: cooldown"),
                                   ("5.5", "23.00", "not looked up", "Not pushed: cooldown")], self.text)
        self.assertIn("\rDelay: 4.5ms, offset to now: ", self.text)  # outside the radius: a status line
        places = lines_apart(self.text, "Place of the strike at ")
        self.assertEqual(len(places), 1, self.text)
        self.assertRegex(places[0][1], r"^Place of the strike at \d\d:\d\d:\d\d UTC: Riga$")
        self.assertIn(places[0][0], ("", "\n"))

    def test_one_lookup_for_the_one_strike_alert(self):
        self.assertEqual(len(self.geocoder.requests), 1)

    def test_the_alert_two_summaries_then_an_all_clear_that_names_what_it_vouches_for(self):
        alerts = published(self.push)
        self.assertEqual([a["topic"] for a in alerts], ["t-en", "t-ru"] * 4)
        self.assertNotIn("Since the last alert", alerts[0]["message"])
        self.assertEqual((alerts[2]["title"], alerts[2]["message"]),
                         ("⚡ Lightning continues nearby",
                          "• Since the last alert: 2 strikes, nearest 20.00 km away\nStay safe! 🌩️"))
        self.assertEqual(alerts[3]["title"], "⚡ Молнии всё ещё рядом")
        self.assertIn("• С последнего оповещения: 2 удара, ближайший — в 20.00 км\n", alerts[3]["message"])
        self.assertEqual([b["label"] for b in alerts[2]["actions"]], [b["label"] for b in alerts[0]["actions"]])
        self.assertIn("• Since the last alert: 1 strike, nearest 23.00 km away", alerts[4]["message"])
        self.assertEqual([(a["title"], a["message"]) for a in alerts[6:]],
                         [("✅ All clear", "No lightning within 30 km for 3 seconds. The storm has passed."),
                          ("✅ Гроза прошла", "Уже 3 секунды нет ударов молнии в радиусе 30 км.")])

    def test_the_all_clear_waits_for_a_frame_after_the_quiet_time(self):
        # The last strike inside came about 3 s after the first alert, then
        # 5 s of silence: 3 quiet seconds alone were not enough.
        self.assertGreaterEqual(self.push.times[6] - self.push.times[0], 7.5)

    def test_push_outcomes_stand_on_lines_of_their_own_and_say_what_they_were(self):
        outcomes = lines_apart(self.text, "Notification sent to 127.0.0.1 topic t-")
        self.assertEqual([line for _, line in outcomes],
                         ["Notification sent to 127.0.0.1 topic t-en!", "Notification sent to 127.0.0.1 topic t-ru!",
                          "Notification sent to 127.0.0.1 topic t-en! (summary)",
                          "Notification sent to 127.0.0.1 topic t-ru! (summary)",
                          "Notification sent to 127.0.0.1 topic t-en! (summary)",
                          "Notification sent to 127.0.0.1 topic t-ru! (summary)",
                          "Notification sent to 127.0.0.1 topic t-en! (all-clear)",
                          "Notification sent to 127.0.0.1 topic t-ru! (all-clear)"])
        self.assertTrue(all(before in ("", "\n") for before, _ in outcomes), self.text)


REFUSED = {"status": 429, "headers": [["Retry-After", "1"]],
           "body": '{"code":42901,"http":429,"error":"limit reached: too many requests"}'}


class PeerFailures(unittest.TestCase):
    def test_a_refusal_with_retry_after_holds_every_language_until_the_pause_is_over(self):
        frames = [("text", strike_north(20, 1.5)), ("sleep", 0.3), ("text", strike_north(15, 2.5))]
        text, _, push = run(["--cooldown", "600"], frames, [{}, {}, {}, REFUSED, {}],
                            lambda t, push: len(push.requests) >= 7 and t.count(SENT) >= 6, langs="en,ru,lv")
        alerts = published(push)
        self.assertEqual([a["topic"] for a in alerts], ["t-en", "t-ru", "t-lv", "t-en", "t-en", "t-ru", "t-lv"])
        self.assertIn("Distance to you: 15.00 km", alerts[4]["message"])
        # Nothing went out during the second the server asked for.
        self.assertGreaterEqual(push.times[4] - push.times[3], 1.0)
        self.assertIn("\nFailed to send notification to t-en: HTTP 429 Too Many Requests\n"
                      "Pushes paused for 1 s: the push server asked to wait (HTTP 429 Too Many Requests)\n", text)

    def test_a_server_error_is_tried_again_in_that_language_alone(self):
        failed = {"status": 500, "body": "{}"}
        text, _, push = run(["--all-clear", "30"], [("text", strike_north(20, 1.5))], [failed, {}],
                            lambda t, push: len(push.requests) >= 3 and t.count(SENT) >= 2, timeout=20)
        self.assertEqual([a["topic"] for a in published(push)], ["t-en", "t-ru", "t-en"])
        self.assertLess(push.times[1] - push.times[0], 1.0)  # Russian was not held
        self.assertGreaterEqual(push.times[2] - push.times[0], 5.0)
        self.assertIn("\nFailed to send notification to t-en: HTTP 500 Internal Server Error\n", text)

    def test_a_push_server_that_never_answers_is_tried_again_after_the_time_out(self):
        text, _, push = run(["--all-clear", "30"], [("text", strike_north(20, 1.5))], [{"action": "stall"}, {}],
                            lambda t, push: len(push.requests) >= 3 and t.count(SENT) >= 2, timeout=20,
                            langs="en", env={"STORMLARK_HTTP_TIMEOUT": "1"})
        self.assertEqual(len(push.requests), 2)
        # The time-out, then 5 s; the peer notes the first request a moment
        # after the client's time-out starts counting.
        self.assertGreaterEqual(push.times[1] - push.times[0], 5.9)
        self.assertRegex(text, r"\nFailed to send notification to t-en: [^\n]+\n")

    def test_a_round_that_waited_out_a_pause_is_replaced_by_the_newer_one(self):
        paused = {"status": 429, "headers": [["Retry-After", "3"]], "body": "{}"}
        frames = [("text", strike_north(20, 1.5)), ("sleep", 1), ("text", strike_north(22, 2.5))]
        text, _, push = run(["--all-clear", "30"], frames, [paused, {}],
                            lambda t, push: len(push.requests) >= 3 and t.count(SENT) >= 2, timeout=20)
        alerts = published(push)
        self.assertEqual([a["topic"] for a in alerts], ["t-en", "t-en", "t-ru"])
        for alert in alerts[1:]:
            self.assertRegex(alert["message"], r": 22\.00 (km|км)\n")
        self.assertIn("• Since the last alert: 2 strikes, nearest 20.00 km away", alerts[1]["message"])
        self.assertGreaterEqual(push.times[1] - push.times[0], 3.0)
        self.assertIn("Pushes paused for 3 s: the push server asked to wait (HTTP 429 Too Many Requests)\n", text)

    def test_a_geocoder_that_never_answers_holds_neither_the_console_nor_the_alert_for_long(self):
        frames = [("text", strike_north(20, 1.5))] + [("text", strike_north(200, 10 + i)) for i in range(3)] + \
                 [("sleep", 1), ("text", strike_north(200, 20))]
        started = time.monotonic()
        text, geocoder, push = run(["--all-clear", "30"], frames, [{}],
                                   lambda t, push: len(push.requests) >= 2 and t.count(SENT) >= 2, timeout=20,
                                   geocoder_script=[{"action": "stall"}])
        # Every frame's line came while the lookup was still under way.
        self.assertLess(text.index("Delay: 20ms"), text.index("Place of the strike at "))
        self.assertRegex(text, r"Location: looking up\n")
        self.assertRegex(text, r"\nPlace of the strike at \d\d:\d\d:\d\d UTC: Unknown\n")
        self.assertIn("• Approximate place: Unknown", published(push)[0]["message"])
        self.assertLess(time.monotonic() - started, 15)


if __name__ == "__main__":
    unittest.main()
