"""The notifier's connection loop against a real local WebSocket feed: the
line for every kind of frame, the parse-failure line, the reconnect after a
closing handshake and after a dropped connection."""

import asyncio
import json
import os
import re
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "demo"))
import storm  # noqa: E402
import testca  # noqa: E402
import websockets  # noqa: E402
from notifier_process import Notifier, closed_port  # noqa: E402

CONNECTED = r"Connected to wss://ws[1278]\.feed\.test/! HTTP status: 101 Switching Protocols"


def strike(lat, lon, delay):
    return storm.lzw_encode(json.dumps({
        "time": time.time_ns() - 2_000_000_000, "lat": lat, "lon": lon, "alt": 0, "pol": 0, "mds": 0,
        "mcg": 0, "status": 0, "region": 1, "sig": [], "delay": delay, "lonc": 0, "latc": 0}))


class FeedLoop(unittest.TestCase):
    def test_every_frame_kind_and_both_ways_a_connection_ends(self):
        subscriptions = []

        async def feed(ws, *_):
            subscriptions.append(await ws.recv())
            if len(subscriptions) == 1:
                await ws.send("not a strike")
                await ws.send(strike(10.5, 10.5, 3.0))      # far away: status line only
                await ws.send(bytes([0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0xFF, 0xEE]))
                await ws.send(bytes([0x01, 0xAB]))
                await ws.send(strike(56.95, 24.1, 2.5))     # at the centre, nobody to look it up
                await ws.ping()
                await ws.close()
            elif len(subscriptions) == 2:
                ws.transport.abort()                        # no closing handshake
                await ws.wait_closed()
            else:
                await ws.wait_closed()

        with tempfile.TemporaryDirectory() as tmp:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            # The server is made inside the running loop: websockets' legacy
            # serve() binds to the loop that is current when it is created.
            loop = asyncio.new_event_loop()
            threading.Thread(target=loop.run_forever, daemon=True).start()

            async def start():
                return await websockets.serve(feed, "127.0.0.1", 0, ssl=ca.server_context(),
                                              compression=None, ping_interval=None)

            server = asyncio.run_coroutine_threadsafe(start(), loop).result(timeout=10)
            env = dict(os.environ, SSL_CERT_FILE=ca.ca_pem, STORMLARK_FEED_DOMAIN="feed.test",
                       STORMLARK_FEED_CONNECT=f"127.0.0.1:{server.sockets[0].getsockname()[1]}",
                       STORMLARK_NOMINATIM_URL=f"http://127.0.0.1:{closed_port()}/")
            try:
                with Notifier(["-a", "56.95", "-o", "24.1", "-d", "0.5", "-n", "t", "--lang="],
                              cwd=tmp, env=env) as notifier:
                    out = notifier.read_until(lambda out: len(re.findall(CONNECTED, out)) >= 3, timeout=25)
                    deadline = time.monotonic() + 5
                    while len(subscriptions) < 3 and time.monotonic() < deadline:
                        time.sleep(0.05)
                    status, _, err = notifier.finish(expect_exit=False)
            finally:
                async def shut_down():
                    server.close()
                    await server.wait_closed()

                asyncio.run_coroutine_threadsafe(shut_down(), loop).result(timeout=10)
                loop.call_soon_threadsafe(loop.stop)

        self.assertIsNone(status, err)
        self.assertEqual(subscriptions[:3], ['{"a":111}'] * 3, out)
        lines = out.split("\n")[8:]
        expected = [
            CONNECTED,
            r"Failed to parse message: .+\. Skipping message\.",
            r"\rDelay: 3ms, offset to now: \d+ms {6}Received binary: \[1f, 8b, 8, 0, 0, 0, 0, 0, 0, ff\]",
            r"Received binary: \[1, ab\]",
            r"Delay: 2\.5ms, offset to now: \d+ms, status: 0, region: 1 \| ",
            r" Strike at: 24\.1, 56\.95 \| Distance to you: 0\.00 km \| Location: Unknown",
            r"Received other message type",   # the ping
            r"Received other message type",   # the close frame
            r"WebSocket closed\. Reconnecting in 5 seconds\.\.\.",
            CONNECTED,
            r"WebSocket error: .+\. Reconnecting in 5 seconds\.\.\.",
            CONNECTED,
        ]
        self.assertEqual(len(lines) - 1, len(expected), out)
        for line, pattern in zip(lines, expected):
            self.assertRegex(line, "^" + pattern + "$")


if __name__ == "__main__":
    unittest.main()
