#!/usr/bin/python3
"""How many MQTT messages the notifier publishes in a storm: the feed sends
strikes inside the area at a steady rate (100 a second by default) for a
while, a real mosquitto broker takes them, and a subscriber counts the
strike and state messages per second. It is a benchmark, not a test.

    bench/mqtt_state_rate.py [--build build] [--rate 100] [--seconds 10]
"""

import argparse
import collections
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import feed_server  # noqa: E402
import testca  # noqa: E402
from mqtt_broker import MqttBroker, MqttSubscriber  # noqa: E402
import notifier_process  # noqa: E402
from notifier_process import Notifier  # noqa: E402
from strike_frames import notifier_env, paced_strikes  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--rate", type=float, default=100.0, help="strikes inside the area per second")
    parser.add_argument("--seconds", type=float, default=10.0)
    opts = parser.parse_args()

    count = int(opts.rate * opts.seconds)
    frames = paced_strikes(count, opts.rate)
    notifier_process.BIN = os.path.join(os.path.abspath(opts.build), "bin", "stormlark")
    with tempfile.TemporaryDirectory() as tmp:
        ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
        with MqttBroker(os.path.join(tmp, "broker")) as broker, MqttSubscriber(broker) as subscriber, \
                feed_server.FeedServer(ca.server_context(), [frames]) as feed:
            env = notifier_env(ca.ca_pem, feed.port, STORMLARK_MQTT_URL=broker.url(),
                               STORMLARK_NOMINATIM_URL="http://127.0.0.1:9/", STORMLARK_NTFY_URL="http://127.0.0.1:9/")
            with Notifier(["-a", "56.95", "-o", "24.1", "-n", "bench", "--cooldown", "600", "--all-clear", "30"],
                          env=env, stdout=subprocess.DEVNULL) as notifier:
                if not subscriber.wait_for(lambda ms: sum(m.topic.endswith("/strike") for m in ms) >= count,
                                           timeout=opts.seconds * 3 + 30):
                    print("not every strike message came")
                time.sleep(1.5)  # the last state
                notifier.finish(expect_exit=False)
            messages = list(subscriber.messages)
    per_second = collections.defaultdict(collections.Counter)
    strikes = [m for m in messages if m.topic.endswith("/strike")]
    start = strikes[0].at if strikes else 0
    for m in messages:
        kind = m.topic.rsplit("/", 1)[-1]
        if kind in ("strike", "state") and m.at >= start:
            per_second[int(m.at - start)][kind] += 1
    print(f"{count} strikes inside at {opts.rate:g}/s for {opts.seconds:g} s; broker: mosquitto on 127.0.0.1")
    print(f"strike messages: {len(strikes)}; state messages during the storm: "
          f"{sum(c['state'] for c in per_second.values())}")
    print("second  strike  state")
    for second in sorted(per_second):
        print(f"{second:6d}  {per_second[second]['strike']:6d}  {per_second[second]['state']:5d}")


if __name__ == "__main__":
    main()
