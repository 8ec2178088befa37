"""The MQTT output for home automation against a real broker: Debian's
mosquitto, started here on 127.0.0.1 with a config written for each test
(plain or TLS, with or without a password), and a subscriber that records
what arrives. The feed, the geocoder and the push server are local
stand-ins as in the other notifier tests."""

import json
import math
import os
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
from strike_frames import notifier_env, strike, strike_at  # noqa: E402

CENTRE = (56.95, 24.1)
STRIKE_TIME_NS = 1_700_000_000_123_456_789
ENTITIES = ["sensor/{id}/last_distance", "sensor/{id}/last_time", "sensor/{id}/last_bearing",
            "sensor/{id}/strikes_10min", "sensor/{id}/strikes_30min", "sensor/{id}/nearest_30min",
            "binary_sensor/{id}/storm_nearby", "binary_sensor/{id}/feed"]


def distance_km(lat, lon):
    d_lat, d_lon = math.radians(lat - CENTRE[0]), math.radians(lon - CENTRE[1])
    a = math.sin(d_lat / 2) ** 2 + math.cos(math.radians(CENTRE[0])) * math.cos(math.radians(lat)) * math.sin(d_lon / 2) ** 2
    return 2 * math.atan2(math.sqrt(a), math.sqrt(1 - a)) * 6371.0


def bearing_deg(lat, lon):
    lat1, lat2, d_lon = math.radians(CENTRE[0]), math.radians(lat), math.radians(lon - CENTRE[1])
    y = math.sin(d_lon) * math.cos(lat2)
    x = math.cos(lat1) * math.sin(lat2) - math.sin(lat1) * math.cos(lat2) * math.cos(d_lon)
    return math.degrees(math.atan2(y, x)) % 360


def topics_under(base, device_id):
    return {f"{base}/status", f"{base}/state"} | {
        "homeassistant/" + entity.format(id=device_id) + "/config" for entity in ENTITIES}


def payloads(messages, topic):
    return [json.loads(m.payload) for m in messages if m.topic == topic]


def mqtt_lines(text):
    return [line for line in text.split("\n") if line.startswith("MQTT ")]


class MessagesOnAPlainBrokerWithAPassword(unittest.TestCase):
    """Two strikes inside and two outside, a subscriber from the start, one
    that comes later, and the notifier killed at the end."""

    @classmethod
    def setUpClass(cls):
        tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(tmp.cleanup)
        ca = testca.make_ca(os.path.join(tmp.name, "ca"), ("*.feed.test",))
        frames = [("await_messages", 1),
                  ("text", strike(1.5, False)), ("sleep", 0.3),
                  # The state goes out at most once a second: the next strike
                  # comes after that, so that each strike has a state of its own.
                  ("text", strike_at(57.05, 24.2, 2.5, time_ns=STRIKE_TIME_NS)), ("sleep", 1.2),
                  ("text", strike_at(56.90, 24.0, 3.5)), ("sleep", 0.3),
                  ("text", strike(4.5, False))]
        cls.base, device_id = "stormlark/storm_t_1", "stormlark_storm_t_1_bbacaacf"
        # The second lookup fails, so the second strike has no place.
        with MqttBroker(os.path.join(tmp.name, "broker"), users={"home": "p@ss:w/rd"}) as broker, \
                MqttSubscriber(broker, "home", "p@ss:w/rd") as live, \
                HttpPeer([{"body": '{"display_name":"Riga"}'}, {"status": 500}]) as geocoder, \
                HttpPeer([{}]) as push, \
                feed_server.FeedServer(ca.server_context(), [frames]) as feed:
            cls.port = broker.port
            env = notifier_env(ca.ca_pem, feed.port, STORMLARK_NOMINATIM_URL=geocoder.url,
                               STORMLARK_NTFY_URL=push.url,
                               STORMLARK_MQTT_URL=broker.url(user="home", password="p@ss:w/rd"))
            with Notifier(["-a", str(CENTRE[0]), "-o", str(CENTRE[1]), "-n", "storm/t+1"], env=env) as notifier:
                notifier.read_until(lambda t: "Delay: 4.5ms" in t, timeout=15)
                live.wait_for(lambda ms: len(payloads(ms, cls.base + "/strike")) >= 2
                              and any(p["strikes_10min"] == 2 for p in payloads(ms, cls.base + "/state")))
                with MqttSubscriber(broker, "home", "p@ss:w/rd") as late:
                    late.wait_for(lambda ms: {m.topic for m in ms} >= topics_under(cls.base, device_id))
                    time.sleep(0.2)  # anything else that would come
                    cls.late = list(late.messages)
                _, cls.text, cls.errors = notifier.finish(expect_exit=False)  # killed: no goodbye
            live.wait_for(lambda ms: [m.payload for m in ms if m.topic == cls.base + "/status"][-1:] == ["offline"])
            cls.live = list(live.messages)
            with MqttSubscriber(broker, "home", "p@ss:w/rd") as after:
                after.wait_for(lambda ms: any(m.topic == cls.base + "/status" for m in ms), timeout=5)
                cls.after_death = list(after.messages)
        cls.device_id = device_id

    def test_each_strike_inside_is_one_message_with_time_position_distance_bearing_place_and_delay(self):
        strikes = payloads(self.live, self.base + "/strike")
        self.assertEqual(len(strikes), 2)
        first, second = strikes
        self.assertEqual(first, {
            "time": "2023-11-14T22:13:20.123Z", "time_ns": STRIKE_TIME_NS, "lat": 57.05, "lon": 24.2,
            "distance_km": round(distance_km(57.05, 24.2), 2), "bearing_deg": round(bearing_deg(57.05, 24.2), 1),
            "compass": "NNE", "place": "Riga", "delay": 2.5})
        self.assertNotIn("place", second)  # the lookup failed: no name is known
        self.assertEqual((second["lat"], second["lon"], second["delay"], second["compass"]), (56.9, 24.0, 3.5, "SW"))
        self.assertEqual(second["time"][:2], "20")
        self.assertEqual([m.topic for m in self.late if m.topic.endswith("/strike")], [])  # never retained

    def test_the_state_after_each_strike_counts_them_and_names_the_last_and_the_nearest(self):
        states = payloads(self.live, self.base + "/state")
        self.assertEqual(states[0], {"last_distance_km": None, "last_time": None, "last_bearing_deg": None,
                                     "last_compass": None, "strikes_10min": 0, "strikes_30min": 0,
                                     "nearest_30min_km": None, "storm_nearby": False, "feed": False})
        after_first, after_second = [s for s in states if s["strikes_30min"] > 0][:2]
        self.assertEqual(after_first["last_time"], "2023-11-14T22:13:20.123Z")
        self.assertEqual(after_first["last_compass"], "NNE")
        nearer = round(distance_km(56.90, 24.0), 2)
        self.assertEqual(after_second, dict(after_second, strikes_10min=2, strikes_30min=2, storm_nearby=True,
                                            last_distance_km=nearer, nearest_30min_km=nearer, last_compass="SW"))

    def test_a_new_subscriber_gets_the_status_the_discovery_and_the_state_retained(self):
        self.assertEqual({m.topic for m in self.late}, topics_under(self.base, self.device_id))
        self.assertTrue(all(m.retain for m in self.late), [m.topic for m in self.late if not m.retain])
        self.assertEqual([m.payload for m in self.late if m.topic == self.base + "/status"], ["online"])
        self.assertEqual(payloads(self.late, self.base + "/state")[-1]["strikes_30min"], 2)
        storm = payloads(self.late, f"homeassistant/binary_sensor/{self.device_id}/storm_nearby/config")[0]
        self.assertEqual(storm["state_topic"], self.base + "/state")
        self.assertEqual(storm["availability_topic"], self.base + "/status")
        self.assertEqual(storm["device"]["identifiers"], [self.device_id])

    def test_the_last_will_says_offline_when_the_notifier_is_killed(self):
        self.assertEqual([m.payload for m in self.live if m.topic == self.base + "/status"], ["online", "offline"])
        self.assertEqual([(m.payload, m.retain) for m in self.after_death if m.topic == self.base + "/status"],
                         [("offline", True)])

    def test_the_console_says_connected_once_and_never_the_password(self):
        self.assertEqual(mqtt_lines(self.text),
                         [f"MQTT connected to mqtt://home:****@127.0.0.1:{self.port}, topics under {self.base}"])
        for secret in ("p@ss", "p%40ss", "w/rd", "w%2Frd"):
            self.assertNotIn(secret, self.text + self.errors)


class Settings(unittest.TestCase):
    def test_bad_settings_stop_at_start_up_without_showing_the_password(self):
        for name, settings, named in [
            ("not a broker URL", {"STORMLARK_MQTT_URL": "http://home:s3cret@broker.test"}, "STORMLARK_MQTT_URL"),
            ("a password without a user", {"STORMLARK_MQTT_URL": "mqtt://broker.test",
                                           "STORMLARK_MQTT_PASSWORD": "s3cret"}, "STORMLARK_MQTT_PASSWORD"),
            ("a prefix of slashes", {"STORMLARK_MQTT_URL": "mqtt://broker.test", "STORMLARK_MQTT_PREFIX": "//"},
             "STORMLARK_MQTT_PREFIX"),
        ]:
            with self.subTest(name), Notifier(["-a", "56.95", "-o", "24.1", "-n", "t"],
                                              env=offline_env(**settings)) as notifier:
                status, out, err = notifier.finish(expect_exit=True)
            self.assertEqual(status, 1, err)
            self.assertIn(f"stormlark: reading the MQTT settings: {named}: ", err)
            self.assertNotIn("s3cret", out + err)

    def test_an_empty_url_is_no_broker(self):
        with Notifier(["-a", "56.95", "-o", "24.1", "-n", "t"], env=offline_env(STORMLARK_MQTT_URL="")) as notifier:
            out = notifier.read_until(lambda t: "Failed to connect" in t)
            notifier.finish(expect_exit=False)
        self.assertIn("Failed to connect", out)
        self.assertNotIn("MQTT", out)


class UnderTheAlertPolicy(unittest.TestCase):
    def test_held_back_strikes_are_published_with_a_cached_place_or_none_and_the_storm_ends_at_the_all_clear(self):
        frames = [("await_messages", 1),
                  ("text", strike_at(57.05, 24.2, 1.5)), ("sleep", 0.3),  # alerts: its place is looked up
                  ("text", strike_at(57.05, 24.2, 2.5)), ("sleep", 0.3),  # held back, the same cell: cached
                  ("text", strike_at(56.50, 23.50, 3.5)),                  # held back, a cell never looked up
                  ("sleep", 3.5), ("text", strike_at(50.0, 10.0, 9.5))]    # a frame after the quiet time
        with tempfile.TemporaryDirectory() as tmp, \
                HttpPeer([{"body": '{"display_name":"Riga"}'}]) as geocoder, HttpPeer([{}]) as push:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            with MqttBroker(os.path.join(tmp, "broker")) as broker, MqttSubscriber(broker) as subscriber, \
                    feed_server.FeedServer(ca.server_context(), [frames]) as feed:
                env = notifier_env(ca.ca_pem, feed.port, STORMLARK_NOMINATIM_URL=geocoder.url,
                                   STORMLARK_NTFY_URL=push.url, STORMLARK_MQTT_URL=broker.url())
                with Notifier(["-a", "56.95", "-o", "24.1", "-n", "t", "--cooldown", "600", "--all-clear", "0.05"],
                              env=env) as notifier:
                    ended = subscriber.wait_for(lambda ms: any(
                        s["strikes_10min"] == 3 and not s["storm_nearby"] for s in payloads(ms, "stormlark/t/state")))
                    notifier.finish(expect_exit=False)
        self.assertTrue(ended)
        strikes = payloads(subscriber.messages, "stormlark/t/strike")
        # The alerted strike's name is looked up beside the feed: it is
        # not known yet when the strike is published.
        self.assertEqual([(s["delay"], s.get("place")) for s in strikes], [(1.5, None), (2.5, "Riga"), (3.5, None)])
        states = payloads(subscriber.messages, "stormlark/t/state")
        last_strike_state = next(s for s in states if s["strikes_10min"] == 3)
        self.assertTrue(last_strike_state["storm_nearby"])
        # The storm's end is published when it comes (with the first frame
        # 3 s after the last strike), not only at the next minute.
        end = next(m for m in subscriber.messages
                   if m.topic == "stormlark/t/state" and not json.loads(m.payload)["storm_nearby"]
                   and json.loads(m.payload)["strikes_10min"] == 3)
        last_strike = next(m for m in subscriber.messages if m.topic == "stormlark/t/strike"
                           and json.loads(m.payload)["delay"] == 3.5)
        self.assertGreaterEqual(end.at - last_strike.at, 2.5)


class FeedHealth(unittest.TestCase):
    def test_feed_is_on_while_frames_come_and_off_when_the_feed_is_lost_while_the_rest_keeps_its_values(self):
        frames = [("await_messages", 1), ("text", strike_at(57.05, 24.2, 1.5)), ("sleep", 1.5),
                  ("text", strike(2.5, False)), ("sleep", 0.5), ("drop",)]
        with tempfile.TemporaryDirectory() as tmp:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            with MqttBroker(os.path.join(tmp, "broker")) as broker, MqttSubscriber(broker) as subscriber, \
                    HttpPeer([{"body": '{"display_name":"Riga"}'}]) as geocoder, HttpPeer([{}]) as push, \
                    feed_server.FeedServer(ca.server_context(), [frames, [("refuse", 503)]]) as feed:
                env = notifier_env(ca.ca_pem, feed.port, STORMLARK_NOMINATIM_URL=geocoder.url,
                                   STORMLARK_NTFY_URL=push.url, STORMLARK_MQTT_URL=broker.url())
                with Notifier(["-a", "56.95", "-o", "24.1", "-n", "t"], env=env) as notifier:
                    lost = subscriber.wait_for(lambda ms: any(
                        s["strikes_30min"] == 1 and not s["feed"] for s in payloads(ms, "stormlark/t/state")))
                    notifier.finish(expect_exit=False)
        self.assertTrue(lost)
        states = payloads(subscriber.messages, "stormlark/t/state")
        feeds = [s["feed"] for s in states]
        self.assertIn(True, feeds)
        self.assertFalse(feeds[-1])
        # Only Feed says "no data": the storm and the counts keep their values.
        self.assertEqual((states[-1]["storm_nearby"], states[-1]["strikes_30min"]), (True, 1))


class HomeAssistantRestart(unittest.TestCase):
    def test_home_assistant_saying_online_gets_the_discovery_and_the_state_again(self):
        with tempfile.TemporaryDirectory() as tmp:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            config = "homeassistant/binary_sensor/stormlark_t/storm_nearby/config"
            with MqttBroker(os.path.join(tmp, "broker")) as broker, MqttSubscriber(broker) as subscriber, \
                    feed_server.FeedServer(ca.server_context(), [[("await_messages", 1)]]) as feed:
                env = notifier_env(ca.ca_pem, feed.port, STORMLARK_MQTT_URL=broker.url())
                with Notifier(["-a", "56.95", "-o", "24.1", "-n", "t"], env=env) as notifier:
                    self.assertTrue(subscriber.wait_for(lambda ms: len(subscriber.on(config)) == 1))
                    # The notifier subscribes as its connection comes up,
                    # before its discovery goes out.
                    subscriber._client.publish("homeassistant/status", "online", qos=1)
                    again = subscriber.wait_for(lambda ms: len(subscriber.on(config)) == 2
                                                and len(subscriber.on("stormlark/t/state")) >= 2)
                    notifier.finish(expect_exit=False)
        self.assertTrue(again)

    def test_configurations_that_are_not_current_are_cleared_those_of_the_id_of_earlier_versions_too(self):
        legacy = "homeassistant/binary_sensor/stormlark_my_topic/storm_nearby/config"
        gone = "homeassistant/sensor/stormlark_my_topic_bcaee479/gone/config"
        current = "homeassistant/binary_sensor/stormlark_my_topic_bcaee479/storm_nearby/config"
        with tempfile.TemporaryDirectory() as tmp:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            with MqttBroker(os.path.join(tmp, "broker")) as broker, MqttSubscriber(broker) as subscriber, \
                    feed_server.FeedServer(ca.server_context(), [[("await_messages", 1)]]) as feed:
                for topic in (legacy, gone):
                    subscriber._client.publish(topic, '{"name":"old"}', qos=1, retain=True)
                self.assertTrue(subscriber.wait_for(lambda ms: {legacy, gone} <= {m.topic for m in ms}))
                env = notifier_env(ca.ca_pem, feed.port, STORMLARK_MQTT_URL=broker.url())
                with Notifier(["-a", "56.95", "-o", "24.1", "-n", "my_topic"], env=env) as notifier:
                    cleared = subscriber.wait_for(lambda ms: all(
                        any(m.topic == topic and m.payload == "" for m in ms) for topic in (legacy, gone)))
                    notifier.finish(expect_exit=False)
                with MqttSubscriber(broker) as late:
                    late.wait_for(lambda ms: current in {m.topic for m in ms})
                    time.sleep(0.2)  # anything else retained
                    retained = {m.topic for m in late.messages}
        self.assertTrue(cleared)
        self.assertIn(current, retained)
        self.assertFalse({legacy, gone} & retained)


class Tls(unittest.TestCase):
    """mqtts checks the broker like every other TLS peer: the notifier's own
    roots (SSL_CERT_FILE here) and the broker's name."""

    def run_against(self, certificate_names, host, trusted="broker's"):
        with tempfile.TemporaryDirectory() as tmp:
            ca = testca.make_ca(os.path.join(tmp, "ca"), certificate_names)
            other = testca.make_ca(os.path.join(tmp, "other"), ("localhost",), ca_name="another CA")
            with MqttBroker(os.path.join(tmp, "broker"), tls=ca, users={"home": "s3cret"}) as broker, \
                    MqttSubscriber(broker, "home", "s3cret") as subscriber:
                env = offline_env(SSL_CERT_FILE=ca.ca_pem if trusted == "broker's" else other.ca_pem,
                                  STORMLARK_MQTT_URL=broker.url(host=host),
                                  STORMLARK_MQTT_USERNAME="home", STORMLARK_MQTT_PASSWORD="s3cret")
                with Notifier(["-a", "56.95", "-o", "24.1", "-n", "t"], env=env) as notifier:
                    # Three attempts at least: at once, after 1 s and after 2 s more.
                    text = notifier.read_until(lambda t: "MQTT connected" in t, timeout=3.5)
                    if "MQTT connected" in text:
                        subscriber.wait_for(lambda ms: any(m.topic == "stormlark/t/state" for m in ms))
                    status = [m.payload for m in subscriber.messages if m.topic == "stormlark/t/status"]
                    _, text, errors = notifier.finish(expect_exit=False)
            self.assertNotIn("s3cret", text + errors)
            return mqtt_lines(text), status, broker.port

    def test_the_broker_is_verified_by_its_name_or_address(self):
        cases = [
            ("the broker's own name", ("localhost",), "localhost", "broker's", None),
            ("its address in the certificate", ("broker.test",), "127.0.0.1", "broker's", None),
            ("a certificate for another name", ("broker.test",), "localhost", "broker's",
             "TLS handshake failed: certificate not trusted: hostname mismatch"),
            ("an authority the notifier does not trust", ("localhost",), "localhost", "other",
             "TLS handshake failed: certificate not trusted: unable to get local issuer certificate"),
        ]
        for name, certificate_names, host, trusted, failure in cases:
            with self.subTest(name):
                lines, status, port = self.run_against(certificate_names, host, trusted)
                if failure is None:
                    # A first attempt may fail for a passing reason (seen once under load); what
                    # matters is that it ends connected and nothing was refused as untrusted.
                    self.assertEqual(lines[-1:], [f"MQTT connected to mqtts://{host}:{port}, topics under stormlark/t"])
                    self.assertFalse([line for line in lines if "not trusted" in line], lines)
                    # Such a first attempt may have been accepted before it was lost, and the
                    # broker then published its will: the status ends online.
                    self.assertEqual(status[-1:], ["online"])
                else:
                    self.assertEqual(lines, [f"MQTT cannot connect to mqtts://{host}:{port}: {failure}. "
                                             "Retrying in the background..."])
                    self.assertEqual(status, [])


class BrokerTrouble(unittest.TestCase):
    def test_a_wrong_password_is_one_refused_line_however_many_retries(self):
        with tempfile.TemporaryDirectory() as tmp, \
                MqttBroker(os.path.join(tmp, "broker"), users={"home": "right"}) as broker:
            env = offline_env(STORMLARK_MQTT_URL=broker.url(user="home", password="wrong"))
            with Notifier(["-a", "56.95", "-o", "24.1", "-n", "t"], env=env) as notifier:
                time.sleep(3.5)  # attempts at 0, 1 and 3 s
                _, text, _ = notifier.finish(expect_exit=False)
        self.assertEqual(mqtt_lines(text), [
            f"MQTT cannot connect to mqtt://home:****@127.0.0.1:{broker.port}: Connection Refused: not authorised. "
            "Retrying in the background..."])
        self.assertNotIn("wrong", text)

    def test_a_broker_down_at_start_is_joined_once_it_is_up(self):
        with tempfile.TemporaryDirectory() as tmp:
            broker = MqttBroker(os.path.join(tmp, "broker"))
            env = offline_env(STORMLARK_MQTT_URL=broker.url())
            with Notifier(["-a", "56.95", "-o", "24.1", "-n", "t"], env=env) as notifier:
                notifier.read_until(lambda t: "MQTT cannot connect" in t)
                time.sleep(1.5)
                with broker, MqttSubscriber(broker) as subscriber:
                    text = notifier.read_until(lambda t: "MQTT connected" in t, timeout=10)
                    got_all = subscriber.wait_for(
                        lambda ms: {m.topic for m in ms} >= topics_under("stormlark/t", "stormlark_t"))
                    _, text, _ = notifier.finish(expect_exit=False)
        self.assertTrue(got_all)
        self.assertEqual(mqtt_lines(text), [
            f"MQTT cannot connect to mqtt://127.0.0.1:{broker.port}: Connection refused. Retrying in the background...",
            f"MQTT connected to mqtt://127.0.0.1:{broker.port}, topics under stormlark/t"])

    def test_the_connection_is_served_while_a_place_lookup_is_pending(self):
        # The geocoder never answers; the lookup ends at STORMLARK_HTTP_TIMEOUT.
        # Meanwhile the broker goes away and comes back, and the notifier
        # sees both: the MQTT connection lives on the loop, beside the lookup.
        frames = [("await_messages", 1), ("text", strike(2.5, True))]
        with tempfile.TemporaryDirectory() as tmp, \
                HttpPeer([{"action": "stall"}]) as geocoder, HttpPeer([{}]) as push:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            broker = MqttBroker(os.path.join(tmp, "broker"))
            with feed_server.FeedServer(ca.server_context(), [frames]) as feed, broker:
                env = notifier_env(ca.ca_pem, feed.port, STORMLARK_NOMINATIM_URL=geocoder.url,
                                   STORMLARK_NTFY_URL=push.url, STORMLARK_MQTT_URL=broker.url(),
                                   STORMLARK_HTTP_TIMEOUT="10")
                with Notifier(["-a", "56.95", "-o", "24.1", "-n", "t"], env=env) as notifier:
                    notifier.read_until(lambda t: "MQTT connected" in t)
                    self.assertTrue(wait_until(lambda: geocoder.requests, timeout=10))
                    broker.stop()
                    notifier.read_until(lambda t: " lost: " in t)
                    broker.start()
                    text = notifier.read_until(lambda t: t.count("MQTT connected") == 2, timeout=8)
                    _, text, _ = notifier.finish(expect_exit=False)
        self.assertEqual(text.count("MQTT connected"), 2)
        reconnected_at = text.rindex("MQTT connected")
        self.assertNotIn("Location:", text[:reconnected_at])  # the lookup was still pending

    def test_a_broker_restarted_mid_run_gets_everything_again_while_the_feed_flows(self):
        # Twelve seconds of feed, a strike inside every tenth frame.
        frames = [("await_messages", 1)]
        for i in range(120):
            frames += [("text", strike(100 + i, in_area=(i % 10 == 5))), ("sleep", 0.1)]
        with tempfile.TemporaryDirectory() as tmp, \
                HttpPeer([{"body": '{"display_name":"Riga"}'}]) as geocoder, HttpPeer([{}]) as push:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            broker = MqttBroker(os.path.join(tmp, "broker"))
            with feed_server.FeedServer(ca.server_context(), [frames]) as feed, broker:
                env = notifier_env(ca.ca_pem, feed.port, STORMLARK_NOMINATIM_URL=geocoder.url,
                                   STORMLARK_NTFY_URL=push.url, STORMLARK_MQTT_URL=broker.url())
                with Notifier(["-a", "56.95", "-o", "24.1", "-n", "t"], env=env) as notifier:
                    notifier.read_until(lambda t: "Delay: 106ms" in t, timeout=15)
                    broker.stop()
                    text = notifier.read_until(lambda t: " lost: " in t)
                    lost_at = len(text)
                    time.sleep(1.5)
                    broker.start()
                    text = notifier.read_until(lambda t: t.count("MQTT connected") == 2, timeout=10)
                    reconnected_at = text.rindex("MQTT connected")
                    inside_before_reconnect = text[:reconnected_at].count("Location: Riga")
                    with MqttSubscriber(broker) as late:
                        got_all = late.wait_for(
                            lambda ms: {m.topic for m in ms} >= topics_under("stormlark/t", "stormlark_t"))
                        state = payloads(late.messages, "stormlark/t/state")[0]
                    _, text, _ = notifier.finish(expect_exit=False)
        lines = mqtt_lines(text)
        self.assertEqual(lines[1], f"MQTT connection to mqtt://127.0.0.1:{broker.port} lost: "
                                   "the broker closed the connection. Reconnecting in the background...")
        # The line comes between status lines, on a line of its own, and the
        # status line is drawn again after it.
        self.assertRegex(text, r"ms      \nMQTT connection to [^\n]* lost: [^\n]*\n\rDelay: \d+ms, offset to now")
        self.assertEqual([line.split(" to ")[0] for line in lines],
                         ["MQTT connected", "MQTT connection", "MQTT cannot connect", "MQTT connected"])
        # The feed went on while the broker was away.
        self.assertGreaterEqual(text[lost_at:reconnected_at].count("\rDelay: "), 5)
        self.assertTrue(got_all)
        self.assertGreaterEqual(state["strikes_30min"], inside_before_reconnect)
        self.assertGreaterEqual(inside_before_reconnect, 2)
        self.assertTrue(state["storm_nearby"])


if __name__ == "__main__":
    unittest.main()
