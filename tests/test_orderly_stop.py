"""SIGTERM and SIGINT: with queued alerts (the alert policy) or the MQTT
output the notifier stops in order within a few seconds, giving queued
rounds that long to go out and naming in one line what could not be sent;
without either, no signal is handled and it dies by the signal."""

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
from notifier_process import Notifier  # noqa: E402
from strike_frames import notifier_env, strike  # noqa: E402

# An orderly stop takes at most 5 s; slack for a slow (sanitizer) build.
STOP_BOUND = 5.0 + 3.0


class OrderlyStop(unittest.TestCase):
    # (name, options, push server's answers, signal, the console shows this before the signal,
    #  exit status, last line)
    CASES = [
        ("a round that went out", ["--all-clear", "30"], [{}], signal.SIGTERM, "Notification sent",
         0, r"Stopping on SIGTERM: every alert went out\.\n"),
        ("a push server that never answers", ["--cooldown", "60"], [{"action": "stall"}], signal.SIGINT,
         "| Location:", 0, r"Stopping on SIGINT: not sent: the alert of \d\d:\d\d:\d\d UTC\.\n"),
        ("no policy: the signal is not handled", [], [{}], signal.SIGTERM, "Notification sent",
         -signal.SIGTERM, None),
    ]

    def test_a_signal_ends_the_notifier_in_order_only_when_something_runs_beside_the_feed(self):
        for name, options, push_script, signum, before, status, last_line in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp, \
                    HttpPeer([{"body": '{"display_name":"Riga"}'}]) as geocoder, HttpPeer(push_script) as push:
                ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
                script = [("await_messages", 1), ("text", strike(1.5, True))]
                with feed_server.FeedServer(ca.server_context(), [script]) as server, \
                        Notifier(["-a", "56.95", "-o", "24.1", "-d", "0.5", "-n", "t", *options],
                                 env=notifier_env(ca.ca_pem, server.port, STORMLARK_NOMINATIM_URL=geocoder.url,
                                                  STORMLARK_NTFY_URL=push.url)) as notifier:
                    text = notifier.read_until(lambda t: before in t, timeout=20)
                    self.assertIn(before, text)
                    signalled = time.monotonic()
                    notifier.proc.send_signal(signum)
                    returned, out, err = notifier.finish(expect_exit=True)
                    took = time.monotonic() - signalled
                self.assertEqual(returned, status, out + err)
                self.assertLess(took, STOP_BOUND)
                if last_line:
                    self.assertRegex(out, last_line + r"\Z")
                else:
                    self.assertNotIn("Stopping", out)

    def test_mqtt_says_goodbye_itself_rather_than_leaving_it_to_the_will(self):
        with tempfile.TemporaryDirectory() as tmp, \
                MqttBroker(os.path.join(tmp, "broker"), log_connections=True) as broker, \
                MqttSubscriber(broker) as subscriber, \
                HttpPeer([{"body": '{"display_name":"Riga"}'}]) as geocoder, HttpPeer([{}]) as push:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            script = [("await_messages", 1), ("text", strike(1.5, True))]
            with feed_server.FeedServer(ca.server_context(), [script]) as server, \
                    Notifier(["-a", "56.95", "-o", "24.1", "-d", "0.5", "-n", "t"],
                             env=notifier_env(ca.ca_pem, server.port, STORMLARK_NOMINATIM_URL=geocoder.url,
                                              STORMLARK_NTFY_URL=push.url, STORMLARK_MQTT_URL=broker.url())) \
                    as notifier:
                notifier.read_until(lambda t: "MQTT connected" in t and "Notification sent" in t, timeout=20)
                notifier.proc.send_signal(signal.SIGTERM)
                returned, out, err = notifier.finish(expect_exit=True)
            self.assertEqual(returned, 0, out + err)
            self.assertTrue(subscriber.wait_for(
                lambda ms: [m.payload for m in ms if m.topic == "stormlark/t/status"][-1:] == ["offline"]))
            with open(broker.log) as log:
                said = log.read()
            # The broker logs a client that leaves with a DISCONNECT as
            # "disconnected." and publishes no will for it.
            notifier_id = re.search(r"New client connected from \S+ as (auto-\S+) ", said).group(1)
            self.assertIn(f"Client {notifier_id} disconnected.\n", said)


if __name__ == "__main__":
    unittest.main()
