#!/usr/bin/python3
"""Real-time storm replay against local stand-ins that keep the public
services' published limits; prints what the notifier did, phase by phase.

A local TLS WebSocket feed sends strikes far outside the watched area at
20/s for the whole run, and a storm cell inside it whose rate steps through
--rates (default 0.2, 1, 3, 10 strikes/s), --phase-seconds each, then a quiet
--tail-seconds with only the far strikes. The cell comes in from --from-km to
--to-km of the centre, with jitter, so a strike nearer than the earlier ones
turns up now and then. Every strike carries its own `delay` value, so its
console report and its pushes can be told apart.

The stand-ins:
  feed      drops a reader that falls --drop-after seconds behind (default
            10; --no-drop keeps it), as the real feed does, with a reset; the
            notifier then reconnects by itself. Over the Internet the feed's
            write blocks then; here the notifier's receive buffer grows to
            hold minutes of frames, so its output tells how far behind it is
            (a write blocked that long drops it too)
  geocoder  Nominatim's usage policy, at most one request per second: with
            --geocoder refuse (default) a request beyond it gets 429 and a
            short text, with --geocoder queue it waits for its one-second slot,
            with --geocoder silent every request is taken and never answered
  push      ntfy.sh's visitor limit: a token bucket per client, a burst of 60
            messages, then one more every 5 s; beyond it 429, a JSON error
            and Retry-After (seconds until the next token, rounded up)

The notifier's output is read with a time stamp on every line. Per phase it
prints: in-area strikes sent and reported, the report's lag after the frame
was written, geocoder requests per second and refusals, pushes per language,
alerts with an unknown place, how long a strike clearly nearer than anything
pushed so far (at most 0.8 x the nearest pushed distance) waited for a push
at least that near, feed drops, and whether the time between a 429 and the
next push attempt honours Retry-After. At the end: the first alert's delay
and whether an all-clear push (title starting with U+2705) came per language.

    bench/storm_replay.py [--build build] [--langs en,ru,lv] [--policy "--radius-km 25 --cooldown 600 --all-clear 1"]
                   [--phase-seconds 60] [--tail-seconds 90] [--geocoder refuse|queue|silent] [--seed 1]
                   [--env STORMLARK_PUSH_BURST=60] [--log notifier.log]

The binary is copied to a temporary directory first, so a rebuild during the
run does not touch the program under measurement.
"""

import argparse
import bisect
import collections
import http.server
import json
import math
import os
import queue
import random
import re
import shlex
import shutil
import signal
import socket
import ssl
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# demo/storm.py is the feed's record maker.
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "demo"))

import storm as demo_storm  # noqa: E402
import testca  # noqa: E402
from feed_throughput import accept_websocket, ws_text_frame  # noqa: E402

FEED_DOMAIN = "feed.test"
CENTER = (56.95, 24.1)
EARTH_RADIUS_KM = 6371.0
KM_PER_DEGREE = math.pi * EARTH_RADIUS_KM / 180.0
BACKGROUND_RATE = 20.0
# Small on purpose: what the kernel holds on our side would otherwise let a
# stalled reader fall far behind before a write blocks at all.
FEED_SEND_BUFFER = 16 * 1024
LEAD_IN_SECONDS = 3.0
ALL_CLEAR_MARK = "\u2705"
# Far strikes count up from here and in-area ones are n + 0.5: one number per
# strike, never shared between the two.
FAR_DELAY_BASE = 100000
DROPS = ("blocked", "behind")

now = time.monotonic


# ---------------------------------------------------------------- the storm

def haversine_km(lat1, lon1, lat2, lon2):
    d_lat = math.radians(lat2 - lat1)
    d_lon = math.radians(lon2 - lon1)
    a = math.sin(d_lon / 2) ** 2 * math.cos(math.radians(lat2)) * math.cos(math.radians(lat1)) \
        + math.sin(d_lat / 2) ** 2
    return 2 * math.atan2(math.sqrt(a), math.sqrt(1 - a)) * EARTH_RADIUS_KM


def storm_schedule(rates, phase_seconds, from_km, to_km, rng):
    """The cell's strikes: exactly rate x phase length per phase, at uniform
    random instants (a Poisson process given its count, so bursts happen),
    along a straight track towards the centre with 1.5 km of scatter."""
    storm_seconds = phase_seconds * len(rates)
    bearing = math.radians(225.0)  # the cell comes in from the south-west
    strikes = []
    for phase, rate in enumerate(rates):
        count = max(1, round(rate * phase_seconds))
        for at in sorted(rng.uniform(0, phase_seconds) for _ in range(count)):
            t = phase * phase_seconds + at
            track_km = from_km + (to_km - from_km) * t / storm_seconds
            north = track_km * math.cos(bearing) + rng.gauss(0, 1.5)
            east = track_km * math.sin(bearing) + rng.gauss(0, 1.5)
            lat = round(CENTER[0] + north / KM_PER_DEGREE, 6)
            lon = round(CENTER[1] + east / (KM_PER_DEGREE * math.cos(math.radians(CENTER[0]))), 6)
            strikes.append({"kind": "cell", "at": t, "phase": phase, "lat": lat, "lon": lon,
                            "dist": haversine_km(CENTER[0], CENTER[1], lat, lon)})
    for n, strike in enumerate(strikes):
        strike["delay"] = n + 0.5
    return strikes


def far_position(rng):
    while True:
        lat, lon = rng.uniform(-35, 60), rng.uniform(-100, 140)
        if abs(lat - CENTER[0]) > 3 or abs(lon - CENTER[1]) > 3:
            return lat, lon


def strike_frame(strike, rng):
    stations = demo_storm.NEAR_STATIONS if strike["kind"] == "cell" else demo_storm.FAR_STATIONS
    record = demo_storm.strike_record(strike["lat"], strike["lon"], stations, rng)
    record["delay"] = strike["delay"]
    text = json.dumps(record, separators=(",", ":"))
    return ws_text_frame(demo_storm.lzw_encode(text).encode("utf-8"))


# ---------------------------------------------------------------- feed stand-in

class FeedLink:
    """One accepted reader. Frames wait in a queue for a writer thread, so
    the schedule never waits for the reader; a frame that cannot be written
    within drop_after of being queued ends the connection."""

    def __init__(self, feed, conn):
        self.feed = feed
        self.conn = conn
        self.frames = queue.SimpleQueue()
        # Written frames in order, until the notifier's output shows them
        # handled: the oldest one left tells how far behind it is.
        self.unhandled = collections.deque()
        self.ended = False
        self.thread = threading.Thread(target=self._write, daemon=True)

    def put(self, frame, strike):
        self.frames.put((now(), frame, strike))

    def _write(self):
        drop_after = self.feed.drop_after
        while True:
            item = self.frames.get()
            if item is None:
                return
            queued, frame, strike = item
            try:
                if drop_after is not None:
                    left = queued + drop_after - now()
                    if left <= 0:
                        raise TimeoutError
                    self.conn.settimeout(left)
                self.conn.sendall(frame)
            except TimeoutError:
                self.feed.end_link(self, "blocked", now() - queued, strike)
                return
            except (OSError, ssl.SSLError):
                self.feed.end_link(self, "lost", 0.0, strike)
                return
            strike["written"] = now()
            self.unhandled.append(strike)

    def behind(self, progress):
        """Seconds since the oldest frame the notifier has not yet handled
        was written; 0 when it is up to date. Frames are handled in order, so
        one whose line went unrecognised is passed once a later one shows."""
        while self.unhandled and ("handled" in self.unhandled[0] or self.unhandled[0]["written"] <= progress):
            self.unhandled.popleft()
        return now() - self.unhandled[0]["written"] if self.unhandled else 0.0

    def unsent(self):
        """Empties the queue; gives the strikes that were never written."""
        left = []
        while True:
            try:
                item = self.frames.get_nowait()
            except queue.Empty:
                return left
            if item is not None:
                left.append(item[2])

    def close(self, abort=False):
        self.frames.put(None)
        try:
            if abort:
                # A reset, as a server gives up on a client: nothing more
                # of ours is delivered after it.
                self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            else:
                self.conn.shutdown(socket.SHUT_RDWR)
        except (OSError, ValueError):
            pass
        try:
            self.conn.close()
        except OSError:
            pass


class Feed:
    def __init__(self, context, drop_after):
        self.context = context
        self.drop_after = drop_after
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.link = None
        self.connects = []      # times a reader subscribed
        self.ends = []          # {"t", "how", "waited", "unsent"}; how: blocked, behind, lost, replaced
        self.first_connect = threading.Event()
        self.progress = -math.inf   # when the newest frame the notifier has handled was written
        threading.Thread(target=self._accept_loop, daemon=True).start()

    def _accept_loop(self):
        while True:
            try:
                raw, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._open, args=(raw,), daemon=True).start()

    def _open(self, raw):
        try:
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, FEED_SEND_BUFFER)
            raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            raw.settimeout(30)
            conn = self.context.wrap_socket(raw, server_side=True)
            accept_websocket(conn)
            conn.settimeout(None)
        except (OSError, RuntimeError, ssl.SSLError, StopIteration):
            raw.close()
            return
        link = FeedLink(self, conn)
        with self.lock:
            old, self.link = self.link, link
            self.connects.append(now())
        if old is not None:
            self.end_link(old, "replaced", 0.0, None)
        link.thread.start()
        self.first_connect.set()

    def publish(self, frame, strike):
        with self.lock:
            link = self.link
        if link is None:
            strike["lost"] = "no reader"
        else:
            link.put(frame, strike)

    def end_link(self, link, how, waited, strike):
        # Once only: a drop closes the socket under a write, whose failure
        # then comes here too.
        with self.lock:
            if link.ended:
                return
            link.ended = True
            if self.link is link:
                self.link = None
        unsent = ([strike] if strike is not None else []) + link.unsent()
        for s in unsent:
            s["lost"] = how
        self.ends.append({"t": now(), "how": how, "waited": waited, "unsent": unsent})
        link.close(abort=how in DROPS)

    def note_handled(self, strike, t):
        strike.setdefault("handled", t)
        if "written" in strike:
            self.progress = max(self.progress, strike["written"])

    def check_reader(self):
        """Drops the reader once it is drop_after behind. On a local link
        the notifier's own receive buffer grows to hold minutes of frames,
        so a write of ours would not block for long after it stops reading
        as it does over the Internet; its output shows how far it really is."""
        with self.lock:
            link = self.link
        if link is None or self.drop_after is None:
            return
        behind = link.behind(self.progress)
        if behind > self.drop_after:
            self.end_link(link, "behind", behind, None)

    def stop(self):
        self.listener.close()
        with self.lock:
            link, self.link = self.link, None
        if link is not None:
            for s in link.unsent():
                s["lost"] = "run ended"
            link.close()


def run_schedule(feed, cell, t_lead, t0, t_end, rng, stopping, all_strikes):
    """Writes the far background and the cell's strikes at their instants;
    sleeps in between, so the whole feed costs little."""
    next_far = t_lead
    far_count = 0
    i = 0
    while not stopping.is_set():
        t_cell = t0 + cell[i]["at"] if i < len(cell) else math.inf
        t_next = min(next_far, t_cell)
        if t_next >= t_end:
            return
        wait = t_next - now()
        if wait > 0 and stopping.wait(wait):
            return
        if t_cell <= next_far:
            strike = cell[i]
            i += 1
        else:
            lat, lon = far_position(rng)
            strike = {"kind": "far", "at": next_far - t0, "lat": lat, "lon": lon,
                      "delay": float(FAR_DELAY_BASE + far_count)}
            far_count += 1
            next_far += 1.0 / BACKGROUND_RATE
        all_strikes[strike["delay"]] = strike
        feed.publish(strike_frame(strike, rng), strike)


# ---------------------------------------------------------------- HTTP stand-ins

class TlsHttpServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, handler, context):
        super().__init__(("127.0.0.1", 0), handler)
        self.context = context
        self.url = f"https://127.0.0.1:{self.server_address[1]}/"

    def get_request(self):
        # The handshake happens in the request's own thread (setup), so a
        # slow client cannot hold up the accepting one.
        sock, address = super().get_request()
        # A head and a body written apart must not wait for the client's
        # delayed acknowledgement (40 ms per answer otherwise).
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # the notifier hanging up early is its business; nothing to report here

    def start(self):
        threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.5}, daemon=True).start()
        return self


class QuietHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60

    def setup(self):
        self.request.settimeout(self.timeout)
        self.request.do_handshake()
        super().setup()

    def log_message(self, *args):
        pass

    def answer(self, status, content_type, body, headers=()):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)


PLACES = ["Ķekava, Ķekavas pagasts, Ķekavas novads, LV-2123, Latvija",
          "Baldone, Ķekavas novads, LV-2125, Latvija",
          "Olaine, Olaines novads, LV-2114, Latvija",
          "Mārupe, Mārupes novads, LV-2167, Latvija",
          "Jaunolaine, Olaines pagasts, Olaines novads, Latvija"]


# How long the silent geocoder holds a request: longer than any client waits.
SILENT_GEOCODER_HOLD = 600.0


class Geocoder:
    """Nominatim's one request per second, enforced as a minimum spacing
    between accepted requests: refused beyond it, or held until its slot.
    Or, silent, a geocoder that takes every request and never answers."""

    def __init__(self, context, mode, interval=1.0):
        self.mode = mode
        self.interval = interval
        self.lock = threading.Lock()
        self.last_accepted = -math.inf
        self.next_slot = -math.inf
        self.requests = []   # {"t", "accepted", "wait"}
        geocoder = self

        class Handler(QuietHandler):
            def do_GET(self):
                geocoder.serve(self)

        self.server = TlsHttpServer(Handler, context).start()
        self.url = self.server.url

    def serve(self, handler):
        t = now()
        if not handler.path.startswith("/reverse?"):
            handler.answer(404, "text/plain", "not found\n")
            return
        with self.lock:
            if self.mode == "silent":
                accepted, wait = True, SILENT_GEOCODER_HOLD
            elif self.mode == "queue":
                slot = max(t, self.next_slot)
                self.next_slot = slot + self.interval
                accepted, wait = True, slot - t
            else:
                accepted, wait = t - self.last_accepted >= self.interval, 0.0
                if accepted:
                    self.last_accepted = t
            self.requests.append({"t": t, "accepted": accepted, "wait": wait})
        if not accepted:
            handler.answer(429, "text/plain; charset=utf-8",
                           "Too many requests: the usage policy allows 1 request per second.\n")
            return
        if wait > 0:
            time.sleep(wait)
        query = dict(p.partition("=")[::2] for p in handler.path.partition("?")[2].split("&"))
        try:
            lat, lon = float(query.get("lat", "0")), float(query.get("lon", "0"))
        except ValueError:
            lat = lon = 0.0
        place = PLACES[int(abs(lat) * 20 + abs(lon) * 20) % len(PLACES)]
        handler.answer(200, "application/json; charset=utf-8",
                       json.dumps({"lat": str(lat), "lon": str(lon), "display_name": place}, ensure_ascii=False))

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


DISTANCE = re.compile(r"(\d+(?:\.\d+)?)\s*(?:km|км)(?!\w)")


class PushServer:
    """ntfy.sh's visitor request limit: per client, a bucket of `burst`
    tokens that gains one every `every` seconds."""

    def __init__(self, context, burst=60, every=5.0):
        self.burst = burst
        self.every = every
        self.lock = threading.Lock()
        self.buckets = {}    # client -> (tokens, at)
        self.requests = []   # {"t", "topic", "lang", "title", "message", "accepted", "retry_after", "dist"}
        pushes = self

        class Handler(QuietHandler):
            def do_POST(self):
                pushes.serve(self)

            do_PUT = do_POST

        self.server = TlsHttpServer(Handler, context).start()
        self.url = self.server.url

    def take(self, client, t):
        """(accepted, seconds until the next token)"""
        tokens, at = self.buckets.get(client, (float(self.burst), t))
        tokens = min(float(self.burst), tokens + (t - at) / self.every)
        accepted = tokens >= 1.0
        if accepted:
            tokens -= 1.0
        self.buckets[client] = (tokens, t)
        return accepted, max(1, math.ceil((1.0 - tokens) * self.every - 1e-9))

    def serve(self, handler):
        length = int(handler.headers.get("Content-Length") or 0)
        body = handler.rfile.read(length) if length else b""
        t = now()
        try:
            publication = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            publication = None
        if not isinstance(publication, dict):
            handler.answer(400, "application/json",
                           '{"code":40024,"http":400,"error":"invalid request: body must be message JSON"}\n')
            return
        topic = str(publication.get("topic", ""))
        message = str(publication.get("message", ""))
        # The nearest figure the alert gives: a summary of strikes held back
        # may name one nearer than the strike it headlines.
        distances = [float(d) for d in DISTANCE.findall(message)]
        with self.lock:
            accepted, retry_after = self.take(handler.client_address[0], t)
            self.requests.append({"t": t, "topic": topic, "lang": topic.rpartition("-")[2],
                                  "title": str(publication.get("title", "")), "message": message,
                                  "accepted": accepted, "retry_after": None if accepted else retry_after,
                                  "dist": min(distances, default=None)})
        if accepted:
            handler.answer(200, "application/json", json.dumps(
                {"id": f"{random.getrandbits(48):012x}", "time": int(time.time()),
                 "expires": int(time.time()) + 43200, "event": "message", "topic": topic}) + "\n")
        else:
            handler.answer(429, "application/json",
                           '{"code":42901,"http":429,"error":"limit reached: too many requests, please be nice",'
                           '"link":"https://ntfy.sh/docs/publish/#limitations"}\n',
                           [("Retry-After", str(retry_after))])

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# ---------------------------------------------------------------- the notifier's output

STATUS_LINE = re.compile(r"Delay: (\S+)ms, offset to now: -?\d+ms *")
REPORT_HEAD = re.compile(r"Delay: (\S+)ms, offset to now: -?\d+ms, status: .*")
REPORT_BODY = re.compile(r" Strike at: \S+, \S+ \| Distance to you: (\S+) km \| Location: (.*)")


def read_output(stream, lines, strikes, feed):
    """Splits the output on both line ends, and after a status line: the
    status line for a far strike starts with a carriage return and has no
    line feed, and whatever is written next (a strike report, a push's
    outcome) follows it on the same line. It is written whole in one write,
    shorter than a pipe's atomic size, so its padding marks its end."""
    pending = b""
    while True:
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            break
        t = now()
        pending += chunk
        pieces = re.split(rb"[\r\n]|(?<=\dms      )", pending)
        pending = pieces.pop()
        for text in (p.decode("utf-8", "replace") for p in pieces if p):
            lines.append((t, text))
            # Marked at once: the feed's drop of a slow reader waits on it.
            handled = REPORT_HEAD.fullmatch(text) or STATUS_LINE.fullmatch(text)
            strike = strikes.get(number(handled.group(1))) if handled else None
            if strike is not None:
                feed.note_handled(strike, t)
    if pending:
        lines.append((now(), pending.decode("utf-8", "replace")))


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def analyse_output(lines, strikes):
    seen = {"not_pushed": collections.Counter(), "disconnects": [], "sent_lines": 0, "failed_lines": [],
            "duplicates": 0, "other": {}}
    current = None
    for t, text in lines:
        head = REPORT_HEAD.fullmatch(text)
        status = None if head else STATUS_LINE.fullmatch(text)
        if head or status:
            strike = strikes.get(number((head or status).group(1)))
            current = strike if head else None
            if strike is None:
                seen["other"][text] = seen["other"].get(text, 0) + 1
                continue
            if "shown" in strike:
                seen["duplicates"] += 1
                continue
            strike["shown"] = t
            strike["shown_as"] = "report" if head else "status line"
            continue
        body = REPORT_BODY.fullmatch(text)
        if body and current is not None:
            current["place"] = body.group(2)
            current["shown_dist"] = number(body.group(1))
        elif text.startswith("Not pushed") and current is not None:
            current["not_pushed"] = text
            seen["not_pushed"][re.sub(r"\d+(\.\d+)?", "N", text)] += 1
        elif text.startswith("Notification sent to "):
            seen["sent_lines"] += 1
        elif text.startswith("Failed to send notification to "):
            seen["failed_lines"].append(text)
        elif text.startswith("Connected to "):
            pass
        elif text.startswith(("WebSocket error", "WebSocket closed", "Failed to connect")):
            seen["disconnects"].append((t, text))
        elif text.startswith("Boot arguments:") or re.match(r"  \w+: ", text):
            pass
        else:
            key = re.sub(r"\d+(\.\d+)?", "N", text)[:160]
            seen["other"][key] = seen["other"].get(key, 0) + 1
    return seen


# ---------------------------------------------------------------- figures

def fmt_s(value, digits=1):
    return "-" if value is None else f"{value:.{digits}f}"


def median_or_none(values):
    return statistics.median(values) if values else None


def max_in_window(times, window=1.0):
    """Most arrivals in any half-open window of `window` seconds."""
    best, start = 0, 0
    for end in range(len(times)):
        while times[end] - times[start] >= window:
            start += 1
        best = max(best, end - start + 1)
    return best


def print_table(title, headers, rows):
    print()
    print(title)
    widths = [max(len(str(row[i])) for row in [headers] + rows) for i in range(len(headers))]
    line = "  ".join(h.ljust(w) if i == 0 else h.rjust(w) for i, (h, w) in enumerate(zip(headers, widths)))
    print(line)
    print("-" * len(line))
    for row in rows:
        print("  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w) for i, (c, w) in enumerate(zip(row, widths))))


def report(opts, langs, t0, rates, cell, far_strikes, feed, geocoder, pushes, seen):
    phase_s = opts.phase_seconds
    storm_end = phase_s * len(rates)
    names = [f"{i + 1}: {r:g}/s" for i, r in enumerate(rates)] + ["tail", "all"]
    spans = [(i * phase_s, (i + 1) * phase_s) for i in range(len(rates))] + \
            [(storm_end, storm_end + opts.tail_seconds), (0.0, storm_end + opts.tail_seconds)]
    tail = len(rates)

    def phase_of(t):
        """Row of an instant (monotonic): the lead-in counts to phase 1, the
        shutdown to the tail."""
        rel = t - t0
        return tail if rel >= storm_end else max(0, int(rel // phase_s))

    def rows_of(items, key):
        """Items grouped per row (phases, tail) plus all of them in the last."""
        grouped = [[] for _ in names]
        for item in items:
            grouped[key(item)].append(item)
            grouped[-1].append(item)
        return grouped

    cell_rows = rows_of(cell, lambda s: s["phase"])
    far_rows = rows_of(far_strikes, lambda s: phase_of(t0 + s["at"]) if s["at"] >= 0 else 0)
    end_rows = rows_of([e for e in feed.ends if e["how"] in DROPS], lambda e: phase_of(e["t"]))
    rows = []
    for i, name in enumerate(names):
        sent = [s for s in cell_rows[i] if "written" in s]
        shown = [s for s in sent if s.get("shown_as") == "report"]
        lags = [s["shown"] - s["written"] for s in shown]
        far_lags = [s["shown"] - s["written"] for s in far_rows[i] if "shown" in s and "written" in s]
        lost = [s for s in cell_rows[i] if "written" not in s]
        rows.append([name, len(sent), len(lost), len(shown),
                     sum(1 for s in sent if s.get("shown_as") == "status line"), fmt_s(median_or_none(lags), 2),
                     fmt_s(max(lags) if lags else None, 2), fmt_s(max(far_lags) if far_lags else None, 2),
                     sum(1 for s in shown if s.get("place") == "Unknown"),
                     sum(1 for s in shown if s.get("place") == "not looked up"),
                     sum(1 for s in shown if "not_pushed" in s), len(end_rows[i])])
    print_table("Strikes in the area, by the phase they were sent in (lag: frame written -> report line; "
                "as outside: a status line instead, outside the notifier's own area; "
                "backlog: frame written -> status line, far strikes)",
                ["phase", "sent", "not sent", "reported", "as outside", "lag med s", "lag max s", "backlog max s",
                 "place Unknown", "not looked up", "Not pushed", "feed drops"], rows)

    geo_rows = rows_of(geocoder.requests, lambda r: phase_of(r["t"]))
    rows = []
    for i, name in enumerate(names):
        length = spans[i][1] - spans[i][0]
        times = [r["t"] for r in geo_rows[i]]
        gaps = [b - a for a, b in zip(times, times[1:])]
        row = [name, len(times), f"{len(times) / length:.2f}" if length else "-", max_in_window(times),
               fmt_s(min(gaps) if gaps else None, 3), sum(1 for r in geo_rows[i] if not r["accepted"])]
        if opts.geocoder == "queue":
            row.append(fmt_s(max((r["wait"] for r in geo_rows[i]), default=None), 2))
        rows.append(row)
    print_table(f"Geocoder ({opts.geocoder} beyond 1 request/s), by arrival",
                ["phase", "requests", "mean /s", "max in 1 s", "min gap s", "refused"] +
                (["max wait s"] if opts.geocoder == "queue" else []), rows)

    push_rows = rows_of(pushes.requests, lambda r: phase_of(r["t"]))
    ordered = sorted(pushes.requests, key=lambda r: r["t"])
    arrivals = [r["t"] for r in ordered]
    rows = []
    for i, name in enumerate(names):
        row = [name]
        for lang in langs:
            mine = [r for r in push_rows[i] if r["lang"] == lang]
            row.append(f"{len(mine)}/{sum(r['accepted'] for r in mine)}/{sum(not r['accepted'] for r in mine)}")
        accepted = [r for r in push_rows[i] if r["accepted"]]
        refused = [r for r in push_rows[i] if not r["accepted"]]
        gaps = []
        for r in refused:
            k = bisect.bisect_right(arrivals, r["t"])
            if k < len(arrivals):
                gaps.append(arrivals[k] - r["t"])
        row += [sum(1 for r in accepted if "Unknown" in r["message"]),
                fmt_s(median_or_none([r["retry_after"] for r in refused]), 0),
                fmt_s(median_or_none(gaps), 2),
                f"{sum(1 for g, r in zip(gaps, refused) if g >= r['retry_after'] - 0.05)}/{len(gaps)}"]
        rows.append(row)
    print_table("Pushes at the stand-in, by arrival (per language: attempted/accepted/refused with 429)",
                ["phase"] + [f"{lang} att/ok/429" for lang in langs] +
                ["ok w/ Unknown", "Retry-After med s", "429->next med s", "waited R-A"], rows)

    # Nearer strikes: against what each language had actually delivered when
    # the strike's frame was written.
    accepted_by_lang = {lang: [r for r in ordered if r["accepted"] and r["lang"] == lang and r["dist"] is not None]
                        for lang in langs}
    rows = []
    for i, name in enumerate(names):
        waits = []
        counts = []
        for lang in langs:
            delays, never, count = [], 0, 0
            for s in cell_rows[i]:
                if "written" not in s:
                    continue
                before = [r["dist"] for r in accepted_by_lang[lang] if r["t"] < s["written"]]
                if not before or s["dist"] > 0.8 * min(before):
                    continue
                count += 1
                # The push shows two decimals, rounded from the notifier's own
                # figure: compare at that precision.
                limit = s["dist"] + 0.0051
                answer = next((r["t"] for r in accepted_by_lang[lang]
                               if r["t"] >= s["written"] and r["dist"] <= limit), None)
                if answer is None:
                    never += 1
                else:
                    delays.append(answer - s["written"])
            counts.append(count)
            worst = fmt_s(max(delays), 2) if delays else "-"
            waits.append(f"never ({never} of {count})" if never else worst)
        rows.append([name, "/".join(str(c) for c in counts)] + waits)
    print_table("Nearer strikes (<= 0.8 x nearest distance already pushed in that language), by phase sent: "
                "count per language, then the longest wait for a push at least as near",
                ["phase", "count " + "/".join(langs)] + [f"{lang} max wait s" for lang in langs], rows)

    print()
    written = [s for s in cell if "written" in s]
    first = min((s["written"] for s in written), default=None)
    last = max((s["written"] for s in written), default=None)
    if first is None:
        print("first alert: no in-area strike was written to the feed")
    else:
        parts = []
        for lang in langs:
            t = next((r["t"] for r in ordered if r["accepted"] and r["lang"] == lang and r["t"] >= first), None)
            parts.append(f"{lang} {fmt_s(t - first, 2) + ' s' if t is not None else 'never'}")
        print(f"first alert: first in-area strike (t={first - t0:+.1f} s) -> first accepted push: " + ", ".join(parts))
    for lang in langs:
        clears = [r for r in ordered if r["lang"] == lang and r["title"].startswith(ALL_CLEAR_MARK)]
        if not clears:
            print(f"all clear {lang}: none")
            continue
        described = []
        for r in clears[:6]:
            rel = f"{r['t'] - last:+.1f} s after the last in-area strike" if last is not None else f"t={r['t'] - t0:+.1f} s"
            described.append(f"{rel} ({'accepted' if r['accepted'] else '429'})")
        more = f" and {len(clears) - 6} more" if len(clears) > 6 else ""
        print(f"all clear {lang}: {len(clears)} push(es): " + "; ".join(described) + more)

    for lang in langs:
        titles = collections.Counter((r["title"], r["accepted"]) for r in ordered if r["lang"] == lang)
        print(f"push titles {lang}: " + "; ".join(
            f"{n} x {title!r}{'' if ok else ' (429)'}" for (title, ok), n in sorted(titles.items(), key=lambda kv: -kv[1])))
    drops = [e for e in feed.ends if e["how"] in DROPS]
    print(f"feed: {len(feed.connects)} subscription(s) (at t=" +
          ", ".join(f"{c - t0:+.1f}" for c in feed.connects) + f" s), {len(drops)} drop(s) of a slow reader, "
          f"{sum(1 for e in feed.ends if e['how'] == 'lost')} connection(s) lost otherwise")
    for e in drops:
        why = (f"it was {e['waited']:.1f} s behind" if e["how"] == "behind"
               else f"a frame had waited {e['waited']:.1f} s to be written")
        print(f"  drop at t={e['t'] - t0:+.1f} s: {why}; {len(e['unsent'])} frames not yet written were lost "
              f"({sum(1 for s in e['unsent'] if s['kind'] == 'cell')} in the area)")
    for t, text in seen["disconnects"]:
        print(f"  notifier at t={t - t0:+.1f} s: {text}")
    no_reader = sum(1 for s in cell if s.get("lost") == "no reader")
    if no_reader:
        print(f"  {no_reader} in-area strikes fell while no reader was connected")
    attempted = len(pushes.requests)
    print(f"notifier lines: {seen['sent_lines']} 'Notification sent', {len(seen['failed_lines'])} "
          f"'Failed to send notification' (stand-in saw {attempted} push requests, "
          f"{sum(not r['accepted'] for r in pushes.requests)} refused)")
    for text in seen["failed_lines"][:3]:
        print(f"  e.g. {text}")
    if seen["not_pushed"]:
        print("not pushed, why: " + "; ".join(f"{n} x {text!r}" for text, n in seen["not_pushed"].most_common(6)))
    if seen["duplicates"]:
        print(f"strike reports seen twice: {seen['duplicates']}")
    if seen["other"]:
        print("other notifier lines (digits as N):")
        for text, count in sorted(seen["other"].items(), key=lambda kv: -kv[1])[:12]:
            print(f"  {count:6d} x {text}")


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--langs", default="en,ru,lv")
    parser.add_argument("--policy", default="", help="extra notifier arguments, one shell-quoted string")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment setting for the notifier (repeatable)")
    parser.add_argument("--phase-seconds", type=float, default=60.0)
    parser.add_argument("--tail-seconds", type=float, default=90.0)
    parser.add_argument("--rates", default="0.2,1,3,10", help="the cell's strikes per second, one per phase")
    parser.add_argument("--from-km", type=float, default=25.0)
    parser.add_argument("--to-km", type=float, default=3.0)
    parser.add_argument("--geocoder", choices=("refuse", "queue", "silent"), default="refuse")
    parser.add_argument("--push-burst", type=int, default=60)
    parser.add_argument("--push-every", type=float, default=5.0, help="seconds per new push token")
    parser.add_argument("--drop-after", type=float, default=10.0,
                        help="seconds a reader may fall behind (or a write block) before it is dropped")
    parser.add_argument("--no-drop", action="store_true", help="never drop a slow reader")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--topic", default="stormbench")
    parser.add_argument("--log", help="write the notifier's output lines here, with times since the storm began")
    opts = parser.parse_args()
    rates = [float(r) for r in opts.rates.split(",")]
    langs = [entry.strip().lower() for entry in opts.langs.split(",") if entry.strip()]
    extra_env = {}
    for setting in opts.env:
        name, sep, value = setting.partition("=")
        if not sep:
            parser.error(f"--env wants NAME=VALUE, got {setting!r}")
        extra_env[name] = value
    rng = random.Random(opts.seed)
    cell = storm_schedule(rates, opts.phase_seconds, opts.from_km, opts.to_km, rng)
    storm_seconds = opts.phase_seconds * len(rates)

    source = os.path.join(opts.build, "bin", "stormlark")
    with tempfile.TemporaryDirectory() as tmp:
        binary = os.path.join(tmp, "stormlark")
        shutil.copy2(source, binary)
        ca = testca.make_ca(os.path.join(tmp, "ca"), (f"*.{FEED_DOMAIN}",))
        context = ca.server_context()
        feed = Feed(context, None if opts.no_drop else opts.drop_after)
        geocoder = Geocoder(context, opts.geocoder)
        pushes = PushServer(context, opts.push_burst, opts.push_every)
        settings = {"SSL_CERT_FILE": ca.ca_pem, "STORMLARK_FEED_DOMAIN": FEED_DOMAIN,
                    "STORMLARK_FEED_CONNECT": f"127.0.0.1:{feed.port}",
                    "STORMLARK_NOMINATIM_URL": geocoder.url, "STORMLARK_NTFY_URL": pushes.url,
                    "NO_PROXY": "*", "no_proxy": "*", **extra_env}
        # The caller's own deployment settings stay out: the run is the same
        # wherever it starts.
        env = {k: v for k, v in os.environ.items() if not k.startswith(("SSL_CERT", "STORMLARK_"))}
        env.update(settings)
        argv = [binary, "-a", str(CENTER[0]), "-o", str(CENTER[1]), "-n", opts.topic,
                f"--lang={opts.langs}"] + shlex.split(opts.policy)
        print(f"notifier: {source} (copied; built {time.ctime(os.path.getmtime(source))})")
        print("command: " + " ".join(f"{k}={shlex.quote(v)}" for k, v in settings.items()) + " " + shlex.join(argv))
        print(f"storm: {len(rates)} phases of {opts.phase_seconds:g} s at {', '.join(f'{r:g}' for r in rates)} "
              f"strikes/s ({', '.join(str(sum(1 for s in cell if s['phase'] == p)) for p in range(len(rates)))} "
              f"strikes), cell {opts.from_km:g} -> {opts.to_km:g} km from the centre, then {opts.tail_seconds:g} s "
              f"of far strikes only; background {BACKGROUND_RATE:g}/s; seed {opts.seed}")
        print(f"limits: geocoder 1/s ({opts.geocoder}), push bucket {opts.push_burst} + 1 per {opts.push_every:g} s, "
              f"feed drop after {'never' if opts.no_drop else f'{opts.drop_after:g} s'}", flush=True)

        stderr_path = os.path.join(tmp, "stderr.txt")
        lines = []
        strikes = {}
        stopping = threading.Event()
        with open(stderr_path, "wb") as stderr_file:
            notifier = subprocess.Popen(argv, cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=stderr_file)
        reader = threading.Thread(target=read_output, args=(notifier.stdout, lines, strikes, feed), daemon=True)
        reader.start()
        schedule = None
        try:
            if not feed.first_connect.wait(60):
                sys.exit("the notifier did not subscribe to the feed within 60 s")
            t_lead = now()
            t0 = t_lead + LEAD_IN_SECONDS
            t_end = t0 + storm_seconds + opts.tail_seconds
            schedule = threading.Thread(target=run_schedule,
                                        args=(feed, cell, t_lead, t0, t_end, rng, stopping, strikes), daemon=True)
            schedule.start()
            next_note = t0
            while now() < t_end and notifier.poll() is None:
                if now() >= next_note:
                    print(f"  t={now() - t0:+4.0f} s: {len(geocoder.requests)} lookups, {len(pushes.requests)} "
                          f"pushes, {len(feed.connects)} subscriptions so far", file=sys.stderr, flush=True)
                    next_note += 30
                feed.check_reader()
                time.sleep(min(0.5, max(0.0, t_end - now())))
        finally:
            stopping.set()
            if schedule is not None:
                schedule.join()
            exit_status = notifier.poll()
            if exit_status is None:
                notifier.send_signal(signal.SIGTERM)
                try:
                    notifier.wait(10)
                except subprocess.TimeoutExpired:
                    notifier.kill()
                    notifier.wait()
            reader.join(10)
            feed.stop()
            geocoder.stop()
            pushes.stop()
        with open(stderr_path, encoding="utf-8", errors="replace") as f:
            stderr_text = f.read()

    if opts.log:
        with open(opts.log, "w", encoding="utf-8") as f:
            for t, text in lines:
                f.write(f"{t - t0:9.3f} {text}\n")
    seen = analyse_output(lines, strikes)
    far_strikes = [s for s in strikes.values() if s["kind"] == "far"]
    report(opts, langs, t0, rates, cell, far_strikes, feed, geocoder, pushes, seen)
    if exit_status is not None:
        print(f"the notifier exited early with status {exit_status}")
    if stderr_text.strip():
        err = stderr_text.strip().splitlines()
        print(f"notifier standard error ({len(err)} lines):")
        for text in err[:20]:
            print(f"  {text}")


if __name__ == "__main__":
    main()
