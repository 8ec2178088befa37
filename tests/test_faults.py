"""The whole notifier under faults: a flood of feed frames, and a geocoder
and a push server that misbehave in every way a connection can. The
program must handle every frame, print the right line for each fault and go
on with the next language and the next frame."""

import concurrent.futures
import os
import re
import select
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import feed_server  # noqa: E402
import testca  # noqa: E402
from http_peer import HttpPeer, free_port  # noqa: E402
from notifier_process import Notifier  # noqa: E402
from strike_frames import notifier_env, strike  # noqa: E402

CENTRE = ("56.95", "24.1")
# Not HTTP at all: what a client gets from a server of another protocol.
NOT_HTTP = "SSH-2.0-OpenSSH_9.2p1\r\n"


def run_notifier(ca, frames, geocoder_url, push_url, langs, done, timeout):
    """Feeds the frames on one connection and reads the program's output
    until done(output bytes) holds or the time is up; gives the text."""
    script = [("await_messages", 1)] + [("text", f) for f in frames]
    with feed_server.FeedServer(ca.server_context(), [script]) as server, \
            Notifier(["-a", CENTRE[0], "-o", CENTRE[1], "-d", "0.5", "-n", "f", f"--lang={langs}"],
                     env=notifier_env(ca.ca_pem, server.port, STORMLARK_NOMINATIM_URL=geocoder_url,
                                          STORMLARK_NTFY_URL=push_url)) as notifier:
        out = bytearray()
        fd = notifier.proc.stdout.fileno()
        deadline = time.monotonic() + timeout
        while not done(out):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                break
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                break
            out += chunk
        status, _, err = notifier.finish(expect_exit=False)
    return status, out.decode(errors="replace"), err


def after_connect(text):
    return text.split("HTTP status: 101 Switching Protocols\n", 1)[-1]


class Flood(unittest.TestCase):
    def test_every_frame_of_a_flood_is_handled_in_order(self):
        count, in_area_every = 20_000, 1_000
        in_area = {i for i in range(count) if i % in_area_every == in_area_every // 2}
        frames = [strike(i + 0.5, i in in_area) for i in range(count)]
        with tempfile.TemporaryDirectory() as tmp, \
                HttpPeer([{"body": '{"display_name":"Here"}'}]) as geocoder, HttpPeer([{}]) as push:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            last = f"Delay: {count - 1}.5ms".encode()
            status, text, err = run_notifier(ca, frames, geocoder.url, push.url, "en",
                                             lambda out: last in out[-200:], timeout=90)
        self.assertIsNone(status, err)  # still running when stopped
        printed = re.findall(r"(\r?)Delay: (\d+)\.5ms, offset to now: -?\d+ms(, status)?", text)
        self.assertEqual([int(d) for _, d, _ in printed], list(range(count)))
        reported = [int(d) for cr, d, report in printed if report]
        self.assertEqual(reported, sorted(in_area))
        self.assertTrue(all(cr == "\r" for cr, _, report in printed if not report))
        self.assertEqual(text.count(" | Location: Here\nNotification sent to 127.0.0.1 topic f-en!\n"),
                         len(in_area))
        self.assertEqual((len(geocoder.requests), len(push.requests)), (len(in_area), len(in_area)))


SENT, FAILED = "sent", "failed"

# One strike in the area per row, in this order on one connection: the
# geocoder's answer to its lookup, the place printed, and the push server's
# answers to the alerts in en, lv and ru with the outcome of each.
BROKEN_PEER_ROWS = [
    ("closed without an answer", {"action": "close"}, "Unknown",
     [({"action": "hangup_mid_headers"}, FAILED), ({"status": 500, "body": "oops"}, FAILED), ({}, SENT)]),
    ("reset in the middle of the body", {"action": "reset_mid_body", "body": '{"display_name":"Riga"}'}, "Unknown",
     [({"action": "raw", "body": NOT_HTTP}, FAILED),
      ({"action": "reset_mid_body", "body": "0123456789"}, SENT), ({"action": "close"}, FAILED)]),
    ("hang-up in the middle of the status line", {"action": "hangup_mid_headers"}, "Unknown",
     [({"action": "close"}, FAILED), ({"action": "hangup_mid_headers"}, FAILED), ({"status": 400}, FAILED)]),
    ("not HTTP", {"action": "raw", "body": NOT_HTTP}, "Unknown",
     [({"status": 503, "body": "<html>busy</html>"}, FAILED), ({"action": "raw", "body": NOT_HTTP}, FAILED),
      ({"action": "hangup_mid_headers"}, FAILED)]),
    ("HTML error page", {"status": 503, "headers": [["Content-Type", "text/html"]], "body": "<html>busy</html>"},
     "Unknown", [({}, SENT), ({}, SENT), ({"action": "reset_mid_body", "body": "0123456789"}, SENT)]),
    ("well again", {"body": '{"display_name":"Rīga, Latvija"}'}, "Rīga, Latvija",
     [({}, SENT), ({}, SENT), ({}, SENT)]),
]
LANGS = ("en", "lv", "ru")


def alert_lines(text):
    return [line for line in text.split("\n")
            if line.startswith(("Notification sent to ", "Failed to send notification to "))]


def outcome_line(topic, outcome, answer):
    if outcome == SENT:
        return re.escape(f"Notification sent to 127.0.0.1 topic {topic}!") + "$"
    if "status" in answer:  # an answer that is not 2xx names its status
        return re.escape(f"Failed to send notification to {topic}: HTTP {answer['status']} ") + r"[A-Z].*$"
    return re.escape(f"Failed to send notification to {topic}: ") + r"\S.*$"


class BrokenPeers(unittest.TestCase):
    """Two programs at once: one against scripted peers that break in a
    different way for each request, one whose peers refuse every connection."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        ca = testca.make_ca(os.path.join(cls.tmp.name, "ca"), ("*.feed.test",))
        cls.geocoder = HttpPeer([geo for _, geo, _, _ in BROKEN_PEER_ROWS]).start()
        cls.push = HttpPeer([answer for *_, alerts in BROKEN_PEER_ROWS for answer, _ in alerts]).start()
        alerts = 3 * len(BROKEN_PEER_ROWS)
        scripted_frames = [strike(row + 0.25, True) for row in range(len(BROKEN_PEER_ROWS))]
        # A strike outside the area last: the feed is still read after the faults.
        scripted_frames.append(strike(99.5, False))
        refused = f"http://127.0.0.1:{free_port()}/"
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            scripted = pool.submit(run_notifier, ca, scripted_frames, cls.geocoder.url, cls.push.url,
                                   ",".join(LANGS), lambda out: b"Delay: 99.5ms" in out, 30)
            refusing = pool.submit(run_notifier, ca, [strike(1.5, True), strike(2.5, True)], refused, refused,
                                   "en,ru", lambda out: out.count(b"Failed to send notification") >= 4, 30)
            cls.scripted, cls.refusing = scripted.result(), refusing.result()
        cls.alerts_expected = alerts

    @classmethod
    def tearDownClass(cls):
        cls.geocoder.stop()
        cls.push.stop()
        cls.tmp.cleanup()

    def test_each_fault_prints_its_line_and_the_next_language_and_frame_follow(self):
        status, text, err = self.scripted
        self.assertIsNone(status, err)
        body = after_connect(text)
        places = re.findall(r"\| Location: (.*)\n", body)
        alerts = alert_lines(body)
        self.assertEqual(len(alerts), self.alerts_expected, body)
        for row, (name, _, place, outcomes) in enumerate(BROKEN_PEER_ROWS):
            with self.subTest(name):
                self.assertEqual(places[row], place)
                for i, (lang, (answer, outcome)) in enumerate(zip(LANGS, outcomes)):
                    self.assertRegex(alerts[3 * row + i], outcome_line(f"f-{lang}", outcome, answer))
        self.assertRegex(body, r"\rDelay: 99\.5ms, offset to now: -?\d+ms {6}$")
        self.assertEqual(len(self.geocoder.requests), len(BROKEN_PEER_ROWS))
        self.assertEqual(len(self.push.requests), self.alerts_expected)

    def test_refused_connections_give_unknown_and_failure_lines(self):
        status, text, err = self.refusing
        self.assertIsNone(status, err)
        body = after_connect(text)
        self.assertEqual(re.findall(r"\| Location: (.*)\n", body), ["Unknown", "Unknown"])
        alerts = alert_lines(body)
        self.assertEqual(len(alerts), 4, body)
        for line, topic in zip(alerts, ["f-en", "f-ru", "f-en", "f-ru"]):
            self.assertRegex(line, re.escape(f"Failed to send notification to {topic}: Couldn't connect to server"))


if __name__ == "__main__":
    unittest.main()
