"""Local stand-ins for everything the notifier talks to, all on 127.0.0.1
over TLS with a throw-away test CA:

  * a live-feed replay (secure WebSocket) sending a made-up storm,
  * a reverse geocoder answering like Nominatim's jsonv2 format,
  * a push receiver that takes ntfy-style JSON posts and prints them.

Run: stand_ins.py WORKDIR CENTER_LAT CENTER_LON [FRAMES_PER_SECOND]
It writes WORKDIR/ports (feed geocoder push) once everything listens.
"""

import asyncio
import http.server
import json
import math
import os
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
import storm  # noqa: E402
import testca  # noqa: E402
import websockets  # noqa: E402

PLACES = [  # name, lat, lon
    ("Rīga, Latvija", 56.9496, 24.1052),
    ("Jūrmala, Latvija", 56.968, 23.7704),
    ("Ogre, Ogres novads, Latvija", 56.8162, 24.6140),
    ("Sigulda, Siguldas novads, Latvija", 57.1537, 24.8533),
    ("Olaine, Olaines novads, Latvija", 56.7852, 23.9386),
    ("Saulkrasti, Saulkrastu novads, Latvija", 57.2636, 24.4142),
    ("Jelgava, Latvija", 56.6511, 23.7214),
]

BOLD, DIM, RESET, YELLOW = "\033[1m", "\033[2m", "\033[0m", "\033[33m"
if not sys.stdout.isatty():
    BOLD = DIM = RESET = YELLOW = ""


def nearest_place(lat, lon):
    def dist(p):
        return math.hypot(p[1] - lat, (p[2] - lon) * math.cos(math.radians(lat)))
    return min(PLACES, key=dist)[0]


class Quiet(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json; charset=utf-8"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Geocoder(Quiet):
    def do_GET(self):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        try:
            lat, lon = float(query["lat"][0]), float(query["lon"][0])
        except (KeyError, ValueError):
            self.reply(400, '{"error":"Unable to geocode"}')
            return
        name = nearest_place(lat, lon)
        self.reply(200, json.dumps({"place_id": 1, "lat": str(lat), "lon": str(lon),
                                    "display_name": name,
                                    "address": {"country": "Latvija", "country_code": "lv"}},
                                   ensure_ascii=False))


class PushReceiver(Quiet):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.reply(200, '{"id":"demo","event":"message"}')
        try:
            push = json.loads(body)
        except ValueError:
            print(f"{YELLOW}[push receiver] not JSON: {body[:80]!r}{RESET}", flush=True)
            return
        lines = [f"{YELLOW}{BOLD}[push receiver] topic {push.get('topic')}, "
                 f"priority {push.get('priority')}: {push.get('title')}{RESET}"]
        for line in str(push.get("message", "")).split("\n"):
            lines.append(f"{YELLOW}    {line}{RESET}")
        for action in push.get("actions", []):
            lines.append(f"{DIM}    [{action.get('label')}] {action.get('url')}{RESET}")
        print("\n".join(lines), flush=True)


def serve_https(handler, ca):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.socket = ca.server_context().wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


async def replay(websocket, center_lat, center_lon, rate):
    try:
        await websocket.recv()  # the subscription
        for _, frame in storm.storm_frames(center_lat, center_lon):
            await websocket.send(frame)
            await asyncio.sleep(1.0 / rate)
    except websockets.ConnectionClosed:
        pass


async def main():
    workdir, center_lat, center_lon = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    rate = float(sys.argv[4]) if len(sys.argv) > 4 else 4.0
    ca = testca.make_ca(os.path.join(workdir, "ca"), ("*.demo.localhost", "localhost"))
    geocoder_port = serve_https(Geocoder, ca)
    push_port = serve_https(PushReceiver, ca)
    async with websockets.serve(lambda ws, *_: replay(ws, center_lat, center_lon, rate),
                                "127.0.0.1", 0, ssl=ca.server_context(), compression=None) as server:
        feed_port = server.sockets[0].getsockname()[1]
        with open(os.path.join(workdir, "ports.tmp"), "w") as f:
            f.write(f"{feed_port} {geocoder_port} {push_port}\n")
        os.replace(os.path.join(workdir, "ports.tmp"), os.path.join(workdir, "ports"))
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
