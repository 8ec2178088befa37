#!/usr/bin/python3
"""How often the notifier wakes up while nothing happens: a feed connection
that is up and silent, no strike, for --seconds. Counts the context
switches of every thread of the process (voluntary and not, from /proc)
from the moment the subscription has arrived to the end. Only voluntary
switches count: each is a sleep (in epoll_wait, or a lock) that something
ended, while preemptions depend on the machine's load.

    bench/idle_wakeups.py [--build build] [--seconds 30]

Runs three set-ups: no options, the alert policy (--cooldown 600
--all-clear 30), and the MQTT output against a local mosquitto.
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
import testca  # noqa: E402
from mqtt_broker import MqttBroker  # noqa: E402
from strike_frames import notifier_env  # noqa: E402

ARGS = ["-a", "56.95", "-o", "24.1", "-d", "0.5", "-n", "t"]


def context_switches(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{tid}/status") as status:
            for line in status:
                if line.startswith("voluntary_ctxt_switches"):
                    total += int(line.split()[1])
    return total


def measure(binary, options, env, server, seconds):
    proc = subprocess.Popen([binary, *ARGS, *options], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not server.wait_for(lambda conns: conns and conns[-1].messages, timeout=20):
            raise SystemExit("the notifier never subscribed")
        time.sleep(1)  # start-up work (an MQTT connection) settles
        before = context_switches(proc.pid)
        time.sleep(seconds)
        return context_switches(proc.pid) - before
    finally:
        proc.kill()
        proc.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--seconds", type=float, default=30)
    opts = parser.parse_args()
    binary = os.path.join(opts.build, "bin", "stormlark")

    with tempfile.TemporaryDirectory() as tmp:
        ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
        with feed_server.FeedServer(ca.server_context(), [[("await_messages", 1)]]) as server, \
                MqttBroker(os.path.join(tmp, "broker")) as broker:
            env = notifier_env(ca.ca_pem, server.port)
            setups = [
                ("no options", [], env),
                ("--cooldown 600 --all-clear 30", ["--cooldown", "600", "--all-clear", "30"], env),
                ("STORMLARK_MQTT_URL", [], dict(env, STORMLARK_MQTT_URL=broker.url())),
            ]
            print(f"voluntary context switches in {opts.seconds:g} s on a silent feed")
            for name, options, setup_env in setups:
                print(f"  {name}: {measure(binary, options, setup_env, server, opts.seconds)}", flush=True)


if __name__ == "__main__":
    main()
