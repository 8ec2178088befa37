"""The MQTT output against brokers that misbehave: one that takes publishes
and never acknowledges them, one that stops reading, two that speak only
MQTT 3.1.1 (small fakes from support/fake_mqtt_broker.py, since mosquitto
does none of it), and a real mosquitto whose ACL refuses one topic. The
feed is the local stand-in of the other notifier tests."""

import concurrent.futures
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import feed_server  # noqa: E402
import testca  # noqa: E402
from fake_mqtt_broker import FakeMqttBroker  # noqa: E402
from mqtt_broker import MqttBroker, MqttSubscriber  # noqa: E402
from notifier_process import Notifier  # noqa: E402
from strike_frames import notifier_env, strike, strike_at  # noqa: E402

ARGS = ["-a", "56.95", "-o", "24.1", "-n", "t"]
# The client's bounds (mqtt_client.hpp).
MAX_UNACKNOWLEDGED = 20
ACKNOWLEDGE_TIMEOUT = 30
SLACK = 10


def mqtt_lines(text):
    return [line for line in text.split("\n") if line.startswith("MQTT ")]


def storm_frames(seconds, per_second):
    frames = [("await_messages", 1)]
    for i in range(int(seconds * per_second)):
        frames += [("text", strike(1000 + i, True)), ("sleep", 1.0 / per_second)]
    return frames


def through_a_storm(tmp, behaviour):
    """The notifier in a storm of 20 strikes a second against the fake
    broker, until its second connection; gives (console text, connections)."""
    ca = testca.make_ca(os.path.join(tmp, behaviour, "ca"), ("*.feed.test",))
    with FakeMqttBroker(behaviour) as broker, \
            feed_server.FeedServer(ca.server_context(), [storm_frames(ACKNOWLEDGE_TIMEOUT + SLACK + 10, 20)]) as feed:
        env = notifier_env(ca.ca_pem, feed.port, STORMLARK_MQTT_URL=broker.url(),
                           STORMLARK_NOMINATIM_URL="http://127.0.0.1:9/", STORMLARK_NTFY_URL="http://127.0.0.1:9/")
        with Notifier([*ARGS, "--cooldown", "600", "--all-clear", "30"], env=env) as notifier:
            # Reading all along: a full pipe would hold the notifier.
            notifier.read_until(lambda t: t.count("MQTT connected") >= 2, timeout=ACKNOWLEDGE_TIMEOUT + SLACK + 5)
            _, text, _ = notifier.finish(expect_exit=False)
        return text, list(broker.connections)


class BrokersThatStopTakingMessages(unittest.TestCase):
    """Both run at once, each for a little over 30 s."""

    @classmethod
    def setUpClass(cls):
        tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(tmp.cleanup)
        behaviours = ["never_acknowledges", "stops_reading"]
        with concurrent.futures.ThreadPoolExecutor(len(behaviours)) as pool:
            runs = {b: pool.submit(through_a_storm, tmp.name, b) for b in behaviours}
            cls.runs = {b: run.result() for b, run in runs.items()}

    def check_lost_and_joined_again(self, behaviour, reason):
        text, connections = self.runs[behaviour]
        self.assertGreaterEqual(len(connections), 2, text)
        first, second = connections[:2]
        self.assertGreaterEqual(second.opened - first.opened, ACKNOWLEDGE_TIMEOUT)
        self.assertLess(second.opened - first.opened, ACKNOWLEDGE_TIMEOUT + SLACK)
        lines = mqtt_lines(text)
        self.assertEqual([line.split(" to ")[0] for line in lines[:3]],
                         ["MQTT connected", "MQTT connection", "MQTT connected"], lines)
        self.assertRegex(lines[1], r"^MQTT connection to mqtt://127\.0\.0\.1:\d+ lost: " + reason
                         + r"\. Reconnecting in the background\.\.\.$")

    def test_a_broker_that_never_acknowledges_gets_no_more_than_the_bound_and_the_connection_is_lost(self):
        self.check_lost_and_joined_again("never_acknowledges", "the broker acknowledged nothing for 30 s")
        _, connections = self.runs["never_acknowledges"]
        # Hundreds of strikes came meanwhile; the status and the discovery
        # went first.
        self.assertEqual(len(connections[0].publishes), MAX_UNACKNOWLEDGED)
        self.assertEqual(connections[0].publishes[0], "stormlark/t/status")
        self.assertIn("stormlark/t/strike", connections[0].publishes)

    def test_a_broker_that_stops_reading_is_taken_for_lost(self):
        self.check_lost_and_joined_again("stops_reading", "the broker stopped reading for 30 s")


class BrokersThatSpeakOnly311(unittest.TestCase):
    def test_the_client_falls_back_to_3_1_1_without_a_failed_attempt_and_keeps_it(self):
        for behaviour in ["refuses_version_5", "closes_at_version_5"]:
            with self.subTest(behaviour), tempfile.TemporaryDirectory() as tmp, FakeMqttBroker(behaviour) as broker:
                ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
                with feed_server.FeedServer(ca.server_context(), [storm_frames(3, 20)]) as feed, \
                        Notifier(ARGS, env=notifier_env(ca.ca_pem, feed.port, STORMLARK_MQTT_URL=broker.url(),
                                                        STORMLARK_NOMINATIM_URL="http://127.0.0.1:9/",
                                                        STORMLARK_NTFY_URL="http://127.0.0.1:9/")) as notifier:
                    notifier.read_until(lambda t: "MQTT connected" in t)
                    # Acknowledgements under 3.1.1 make room too: a storm's
                    # worth of strikes gets past the bound.
                    self.assertTrue(broker.wait_for(
                        lambda conns: len(conns) >= 2 and len(conns[1].publishes) > MAX_UNACKNOWLEDGED + 10))
                    broker.drop_connections()
                    self.assertTrue(broker.wait_for(lambda conns: len(conns) >= 3 and conns[2].publishes))
                    notifier.read_until(lambda t: t.count("MQTT connected") == 2)
                    _, text, _ = notifier.finish(expect_exit=False)
                self.assertEqual([c.protocol_level for c in broker.connections], [5, 4, 4])
                self.assertEqual([line.split(" to ")[0] for line in mqtt_lines(text)],
                                 ["MQTT connected", "MQTT connection", "MQTT connected"])


class ABrokerThatRefusesATopic(unittest.TestCase):
    def test_a_refused_message_is_one_line_per_topic_and_reason_while_the_rest_flows(self):
        # Three strikes over 2.5 s: the state changes and is published
        # (and refused) at least twice.
        frames = [("await_messages", 1)]
        for i in range(3):
            frames += [("text", strike_at(57.05, 24.2, 1.5 + i)), ("sleep", 1.2)]
        with tempfile.TemporaryDirectory() as tmp:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            acl = ["topic readwrite #", "topic deny stormlark/t/state"]
            with MqttBroker(os.path.join(tmp, "broker"), acl=acl) as broker, MqttSubscriber(broker) as subscriber, \
                    feed_server.FeedServer(ca.server_context(), [frames]) as feed:
                env = notifier_env(ca.ca_pem, feed.port, STORMLARK_MQTT_URL=broker.url(),
                                   STORMLARK_NOMINATIM_URL="http://127.0.0.1:9/",
                                   STORMLARK_NTFY_URL="http://127.0.0.1:9/")
                with Notifier([*ARGS, "--cooldown", "600", "--all-clear", "30"], env=env) as notifier:
                    got_strikes = subscriber.wait_for(
                        lambda ms: sum(m.topic == "stormlark/t/strike" for m in ms) == 3, timeout=15)
                    notifier.read_until(lambda t: "Delay: 3.5ms" in t)
                    _, text, _ = notifier.finish(expect_exit=False)
        self.assertTrue(got_strikes)
        self.assertEqual(subscriber.on("stormlark/t/state"), [])
        self.assertEqual(mqtt_lines(text), [
            f"MQTT connected to mqtt://127.0.0.1:{broker.port}, topics under stormlark/t",
            f"MQTT broker mqtt://127.0.0.1:{broker.port} refused a message on stormlark/t/state: "
            "not authorized (0x87)"])


if __name__ == "__main__":
    unittest.main()
