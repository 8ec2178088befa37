"""One strike from an LZW frame on the feed to alerts at the push server,
through the real binary and real local peers (WebSocket feed, geocoder, ntfy)."""

import asyncio
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "demo"))
import http.server  # noqa: E402

import storm  # noqa: E402
import testca  # noqa: E402
import websockets  # noqa: E402

BIN = os.path.abspath(os.path.join(os.environ.get("STORMLARK_BIN", "../build/bin"), "stormlark"))

CATALOGUE = {"type": "FeatureCollection", "features": [
    {"type": "Feature", "geometry": {"type": "Point", "coordinates": [24.1, 56.9]},
     "properties": {"station": 12, "user": 1, "generation": "10", "status": "Active",
                    "signal_last_ctime": None, "region_mask": 1, "city": "Riga",
                    "country": "Latvia", "comment": "roof", "counters": [], "user_stations": []}},
    {"type": "Feature", "geometry": {"type": "Point", "coordinates": [25.3, 54.7]},
     "properties": {"station": 5, "user": 2, "generation": "9", "status": "Offline",
                    "signal_last_ctime": 17, "region_mask": 1, "city": None,
                    "counters": [], "user_stations": [5]}},
]}


def strike(lat, latc, lon, lonc, sig_stations, delay=2.5, status=0, region=1):
    return {"time": time.time_ns() - 3_000_000_000, "lat": lat, "lon": lon, "alt": 0, "pol": 1,
            "mds": 9000, "mcg": 180, "status": status, "region": region,
            "sig": [{"sta": s, "time": 1, "lat": 1.5, "lon": 2.5, "alt": 0, "status": 0}
                    for s in sig_stations],
            "delay": delay, "lonc": lonc, "latc": latc}


class Recorder(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    received = None  # set per server

    def log_message(self, *args):
        pass

    def _answer(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.received.append(("GET", self.path, dict(self.headers), b""))
        self._answer('{"display_name":"Rīga, Latvija"}'.encode())

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.received.append(("POST", self.path, dict(self.headers), body))
        self._answer(b'{"id":"x"}')


def serve(ca, received):
    handler = type("H", (Recorder,), {"received": received})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.socket = ca.server_context().wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class EndToEnd(unittest.TestCase):
    def test_strike_in_area_is_reported_looked_up_and_pushed_in_every_language(self):
        frames = [
            storm.lzw_encode(json.dumps(strike(0.5, 10, 0.5, 10, [12]))),   # far away
            "not a strike",
            storm.lzw_encode(json.dumps(strike(0.0, 57, 0.2, 24, [12, 99, 5]))),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test", "localhost"))
            with open(os.path.join(tmp, "detectors.json"), "w") as f:
                json.dump(CATALOGUE, f)
            geocoder_requests, pushes = [], []
            geocoder, push = serve(ca, geocoder_requests), serve(ca, pushes)
            # websockets' serve() binds to the loop current when it is made,
            # so make it inside the running loop.
            loop = asyncio.new_event_loop()
            threading.Thread(target=loop.run_forever, daemon=True).start()

            async def feed(ws, *_):
                await ws.recv()
                for frame in frames:
                    await ws.send(frame)
                await ws.wait_closed()

            async def start():
                return await websockets.serve(feed, "127.0.0.1", 0, ssl=ca.server_context(),
                                              compression=None)

            server = asyncio.run_coroutine_threadsafe(start(), loop).result(timeout=10)
            feed_port = server.sockets[0].getsockname()[1]
            env = dict(os.environ,
                       SSL_CERT_FILE=ca.ca_pem,
                       STORMLARK_FEED_DOMAIN="feed.test",
                       STORMLARK_FEED_CONNECT=f"127.0.0.1:{feed_port}",
                       STORMLARK_NOMINATIM_URL=f"https://localhost:{geocoder.server_port}/",
                       STORMLARK_NTFY_URL=f"https://localhost:{push.server_port}/")
            env.pop("STORMLARK_NTFY_TOKEN", None)
            proc = subprocess.Popen(
                [BIN, "-a", "56.95", "-o", "24.1", "-d", "0.5", "-n", "e2e", "-f",
                 "--lang", " EN ,xx,ru,lv"],
                cwd=tmp, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                out = b""
                deadline = time.time() + 20
                while time.time() < deadline and out.count(b"Notification sent") < 3:
                    chunk = os.read(proc.stdout.fileno(), 65536)
                    if not chunk:
                        break
                    out += chunk
            finally:
                proc.kill()
                proc.wait()

                async def shut_down():
                    server.close()
                    await server.wait_closed()

                asyncio.run_coroutine_threadsafe(shut_down(), loop).result(timeout=10)
                loop.call_soon_threadsafe(loop.stop)
                for http_server in (geocoder, push):
                    http_server.shutdown()
                    http_server.server_close()
                proc.stdout.close()
                proc.stderr.close()
            text = out.decode()

        after_boot = text.split("Connected to ", 1)[1]
        lines = after_boot.split("\n")
        self.assertRegex(lines[0], r"^wss://ws[1278]\.feed\.test/! HTTP status: 101 Switching Protocols$")
        self.assertRegex(lines[1], r"^\rDelay: 2\.5ms, offset to now: \d+ms {6}Failed to parse message: .+\. Skipping message\.$")
        self.assertRegex(lines[2], r"^Delay: 2\.5ms, offset to now: \d+ms, status: 0, region: 1 \| $")
        self.assertEqual(lines[3:8], [
            " Strike at: 24.2, 57 | Distance to you: 8.22 km | Location: Rīga, Latvija",
            "Used detectors:",
            " City: Riga, Status: Active, Station type: 10, Country: Latvia, Comment: roof",
            " City: , Status: Offline, Station type: 9, Country: , Comment: ",
            f"Notification sent to localhost topic e2e-en!",
        ])
        self.assertEqual(lines[8:10], ["Notification sent to localhost topic e2e-ru!",
                                       "Notification sent to localhost topic e2e-lv!"])

        self.assertEqual(len(geocoder_requests), 1)
        self.assertEqual(geocoder_requests[0][1], "/reverse?format=jsonv2&lat=57.00000&lon=24.20000")
        self.assertEqual([json.loads(p[3])["topic"] for p in pushes], ["e2e-en", "e2e-ru", "e2e-lv"])
        english = json.loads(pushes[0][3])
        self.assertEqual(english["title"], "⚡ Lightning Strike Detected")
        self.assertEqual(english["priority"], 3)
        self.assertIn("• Approximate place: Rīga, Latvija\n• Distance to you: 8.22 km", english["message"])
        self.assertIn("\n    - City: Riga, Status: Active, Station type: 10, Country: Latvia, Comment: roof"
                      "\n    - City: , Status: Offline", english["message"])
        self.assertEqual(english["actions"][0]["url"], "geo:57.00000,24.20000")
        self.assertEqual(list(json.loads(pushes[0][3]).keys()),
                         ["actions", "message", "priority", "title", "topic"])


if __name__ == "__main__":
    unittest.main()
