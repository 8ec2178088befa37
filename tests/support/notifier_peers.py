"""Every network peer of the notifier but the MQTT broker, in one process,
for C++ tests that run the whole notifier in-process: a test CA, the feed
(a TLS WebSocket server under *.feed.test), a geocoder and a push server.

    /usr/bin/python3 notifier_peers.py --dir DIR --feed SCRIPTS --geocoder RESPONSES --push RESPONSES

SCRIPTS is feed_server.py's JSON form; each strike step is written as
["strike", lat, lon], a strike two seconds old at that position, LZW
compressed as the feed sends it. RESPONSES are http_peer.py's JSON lists.

Prints one JSON line {"ca_pem", "feed_port", "geocoder_url", "push_url"}
once everything listens, then one line per event as it happens, so that a
test can wait for the step it needs instead of sleeping:

    geocoder request
    push request
    feed connection ended

Serves until its standard input closes.
"""

import argparse
import json
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import feed_server  # noqa: E402
import testca  # noqa: E402
from http_peer import HttpPeer  # noqa: E402
from strike_frames import strike_at  # noqa: E402

_print_lock = threading.Lock()


def _tell(line: str):
    with _print_lock:
        try:
            print(line, flush=True)
        except BrokenPipeError:
            pass  # the test has gone on to tear down and stopped listening


def _feed_scripts(scripts):
    plain = []
    for script in scripts:
        steps = []
        for step in script:
            if step[0] == "strike":
                steps.append(["text", strike_at(step[1], step[2], 1.5)])
            else:
                steps.append(step)
        plain.append(steps)
    return feed_server._steps_from_json(plain)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--dir", required=True, help="where the test CA is written")
    parser.add_argument("--feed", required=True)
    parser.add_argument("--geocoder", required=True)
    parser.add_argument("--push", required=True)
    args = parser.parse_args()

    ca = testca.make_ca(os.path.join(args.dir, "ca"), ("*.feed.test",))
    feed = feed_server.FeedServer(ca.server_context(), _feed_scripts(json.loads(args.feed)))
    feed.on_connection_end = lambda _record: _tell("feed connection ended")
    geocoder = HttpPeer(json.loads(args.geocoder), on_request=lambda _r: _tell("geocoder request"))
    push = HttpPeer(json.loads(args.push), on_request=lambda _r: _tell("push request"))
    with feed, geocoder, push:
        _tell(json.dumps({"ca_pem": ca.ca_pem, "feed_port": feed.port, "geocoder_url": geocoder.url,
                          "push_url": push.url}))
        sys.stdin.read()


if __name__ == "__main__":
    main()
