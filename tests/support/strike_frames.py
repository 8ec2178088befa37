"""Feed frames for the notifier's integration tests: one strike, LZW
compressed as the feed sends it, inside or far outside the area the tests
watch (a square around 56.95, 24.1)."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo"))
import storm  # noqa: E402


def strike(delay, in_area):
    """A strike two seconds old whose `delay` field tells frames apart."""
    lat, lon = (56.95, 24.1) if in_area else (10.0, 10.0)
    return strike_at(lat, lon, delay)


def strike_at(lat, lon, delay, time_ns=None):
    """A strike at this position, two seconds old unless its time is given."""
    return storm.lzw_encode(json.dumps({
        "time": time.time_ns() - 2_000_000_000 if time_ns is None else time_ns, "lat": lat, "lon": lon,
        "alt": 0, "pol": 0, "mds": 0, "mcg": 0, "status": 0, "region": 1, "sig": [], "delay": delay,
        "lonc": 0, "latc": 0}))


def paced_strikes(count, per_second):
    """Feed steps: `count` strikes inside the area, `per_second` of them a
    second, after the client's subscription; their delays tell them apart."""
    steps = [("await_messages", 1)]
    for i in range(count):
        steps += [("text", strike(1000 + i, True)), ("sleep", 1.0 / per_second)]
    return steps


def notifier_env(ca_pem, feed_port, **settings):
    """The environment without the caller's trusted roots and settings, with
    the feed at 127.0.0.1:feed_port under the test CA, no proxy, and the
    given STORMLARK_* settings."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SSL_CERT", "STORMLARK_"))}
    env.update(SSL_CERT_FILE=ca_pem, STORMLARK_FEED_DOMAIN="feed.test",
               STORMLARK_FEED_CONNECT=f"127.0.0.1:{feed_port}", NO_PROXY="*", no_proxy="*", **settings)
    return env
