#!/usr/bin/python3
"""The notifier's memory against MQTT brokers that stop taking messages: the
feed sends strikes inside the area at a steady rate (50 a second by
default), and the MQTT output publishes to a fake broker that never
acknowledges (reads every PUBLISH, sends no PUBACK) and, at the same time
in a second notifier, to one that stops reading after the CONNACK
(tests/support/fake_mqtt_broker.py). Every 10 s it prints each notifier's
RssAnon (from /proc) and how many connections its broker has seen. It is a
benchmark, not a test.

    bench/mqtt_broker_faults.py [--build build] [--rate 50] [--seconds 120]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import feed_server  # noqa: E402
import notifier_process  # noqa: E402
import testca  # noqa: E402
from fake_mqtt_broker import FakeMqttBroker  # noqa: E402
from notifier_process import Notifier  # noqa: E402
from strike_frames import notifier_env, paced_strikes  # noqa: E402

BEHAVIOURS = ["never_acknowledges", "stops_reading"]


def rss_anon_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--rate", type=float, default=50.0, help="strikes inside the area per second")
    parser.add_argument("--seconds", type=float, default=120.0)
    opts = parser.parse_args()

    frames = paced_strikes(int(opts.rate * (opts.seconds + 10)), opts.rate)
    notifier_process.BIN = os.path.join(os.path.abspath(opts.build), "bin", "stormlark")
    with tempfile.TemporaryDirectory() as tmp:
        ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
        brokers = {b: FakeMqttBroker(b).start() for b in BEHAVIOURS}
        feeds = {b: feed_server.FeedServer(ca.server_context(), [frames]).__enter__() for b in BEHAVIOURS}
        notifiers = {}
        try:
            for b in BEHAVIOURS:
                env = notifier_env(ca.ca_pem, feeds[b].port, STORMLARK_MQTT_URL=brokers[b].url(),
                                   STORMLARK_NOMINATIM_URL="http://127.0.0.1:9/",
                                   STORMLARK_NTFY_URL="http://127.0.0.1:9/")
                notifiers[b] = Notifier(["-a", "56.95", "-o", "24.1", "-n", "bench", "--cooldown", "600",
                                         "--all-clear", "30"], env=env, stdout=subprocess.DEVNULL)
            for b in BEHAVIOURS:
                brokers[b].wait_for(lambda conns: conns, timeout=20)
            print(f"{opts.rate:g} strikes inside a second for {opts.seconds:g} s; build {opts.build}")
            print("second  " + "  ".join(f"{b} RssAnon KiB (connections)" for b in BEHAVIOURS))
            start = time.monotonic()
            while True:
                second = time.monotonic() - start
                cells = [f"{rss_anon_kib(notifiers[b].proc.pid):>30} ({len(brokers[b].connections)})"
                         for b in BEHAVIOURS]
                print(f"{second:6.0f}  " + "  ".join(cells), flush=True)
                if second >= opts.seconds:
                    break
                time.sleep(min(10.0, opts.seconds - second + 0.01))
        finally:
            for n in notifiers.values():
                n.finish(expect_exit=False)
            for f in feeds.values():
                f.__exit__(None, None, None)
            for broker in brokers.values():
                broker.stop()


if __name__ == "__main__":
    main()
