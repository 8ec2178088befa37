"""Peers that stop answering, or answer without end, against the whole
notifier. Each wait on a peer has a bound (shortened here through the
settings); the right line must appear within it, memory must stay small,
and the next frame must be handled afterwards."""

import base64
import concurrent.futures
import hashlib
import os
import re
import socket
import ssl
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import feed_server  # noqa: E402
import testca  # noqa: E402
from http_peer import HttpPeer  # noqa: E402
from notifier_process import Notifier  # noqa: E402
from strike_frames import notifier_env, strike  # noqa: E402

WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
# Slack for a slow machine (the sanitizer build) on top of each bound.
SLACK = 3.0


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))


# --- HTTP peers --------------------------------------------------------------

class HttpStalls(unittest.TestCase):
    """One notifier whose geocoder and push server misbehave in turn, one
    strike in the area each, then a strike outside: the report and the
    alert line of every strike come within the bound, and the feed goes on."""

    # (name, geocoder answer, push answer, place printed, alert outcome)
    STALLS = [
        ("geocoder never answers", {"action": "stall"}, {}, "Unknown", "sent"),
        ("push server never answers", {"body": '{"display_name":"Here"}'}, {"action": "stall"}, "Here",
         "Failed to send notification to f-en: Timeout was reached"),
        ("both well", {"body": '{"display_name":"There"}'}, {}, "There", "sent"),
    ]
    # Answers far past the size bound: the lookup fails, memory stays small.
    HUGE = [
        ("announced 2 GiB", {"action": "endless_body", "headers": [["Content-Length", "2147483648"]]}),
        ("endless chunked body", {"action": "endless_body", "length": False,
                                  "headers": [["Transfer-Encoding", "chunked"]]}),
        ("small again", {"body": '{"display_name":"Fine"}'}),
    ]

    def run_notifier(self, ca, geocoder, push, strikes, settings, done):
        script = [("await_messages", 1)] + [("text", s) for s in strikes]
        with feed_server.FeedServer(ca.server_context(), [script]) as server, \
                Notifier(["-a", "56.95", "-o", "24.1", "-d", "0.5", "-n", "f"],
                         env=notifier_env(ca.ca_pem, server.port, STORMLARK_NOMINATIM_URL=geocoder.url,
                                          STORMLARK_NTFY_URL=push.url, **settings)) as notifier:
            started = time.monotonic()
            text = notifier.read_until(done, timeout=60)
            elapsed = time.monotonic() - started
            peak = peak_rss_kib(notifier.proc.pid)
            status, _, err = notifier.finish(expect_exit=False)
        return text, elapsed, peak, status, err

    def test_a_peer_that_never_answers_costs_one_bound_and_the_next_frame_follows(self):
        with tempfile.TemporaryDirectory() as tmp, \
                HttpPeer([geo for _, geo, _, _, _ in self.STALLS]) as geocoder, \
                HttpPeer([push for _, _, push, _, _ in self.STALLS]) as push:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            strikes = [strike(i + 0.5, True) for i in range(len(self.STALLS))] + [strike(99.5, False)]
            text, elapsed, _, status, err = self.run_notifier(
                ca, geocoder, push, strikes, {"STORMLARK_HTTP_TIMEOUT": "1"}, lambda t: "Delay: 99.5ms" in t)
        self.assertIsNone(status, err)
        self.assertIn("Delay: 99.5ms", text)
        # Two stalls of one second each, and nothing else that waits.
        self.assertLess(elapsed, 2 + 2 * SLACK, text)
        places = re.findall(r"\| Location: (.*)\n", text)
        alerts = [line for line in text.split("\n") if line.startswith(("Notification sent", "Failed to send"))]
        for i, (name, _, _, place, outcome) in enumerate(self.STALLS):
            with self.subTest(name):
                self.assertEqual(places[i], place)
                expected = "Notification sent to 127.0.0.1 topic f-en!" if outcome == "sent" else outcome
                self.assertTrue(alerts[i].startswith(expected), alerts[i])

    def test_an_answer_without_end_is_cut_at_the_size_bound(self):
        with tempfile.TemporaryDirectory() as tmp, \
                HttpPeer([geo for _, geo in self.HUGE]) as geocoder, HttpPeer([{}]) as push:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            strikes = [strike(i + 0.5, True) for i in range(len(self.HUGE))] + [strike(99.5, False)]
            # The default whole-request bound (60 s) is far off: only the size bound can end these.
            text, _, peak, status, err = self.run_notifier(ca, geocoder, push, strikes, {},
                                                           lambda t: "Delay: 99.5ms" in t)
        self.assertIsNone(status, err)
        self.assertIn("Delay: 99.5ms", text)
        self.assertEqual(re.findall(r"\| Location: (.*)\n", text), ["Unknown", "Unknown", "Fine"])
        # The body bound is 4 MiB and the notifier idles at a few MiB (the
        # sanitizer build's quarantine adds some tens); without the bound the
        # peer's gigabytes would arrive within the request's 60 s.
        self.assertLess(peak, 192 * 1024, f"peak resident memory {peak} KiB")


# --- Feed peers --------------------------------------------------------------

def read_http_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            raise EOFError
        data += chunk
    return data


def accept_upgrade(conn):
    request = read_http_head(conn)
    key = next(line.split(b":", 1)[1].strip() for line in request.split(b"\r\n")
               if line.lower().startswith(b"sec-websocket-key:"))
    accept = base64.b64encode(hashlib.sha1(key + WS_GUID).digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                 b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")


def read_client_frame(conn):
    def exactly(n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data
    head = exactly(2)
    length = head[1] & 0x7F
    if length == 126:
        length = int.from_bytes(exactly(2), "big")
    elif length == 127:
        length = int.from_bytes(exactly(8), "big")
    mask = exactly(4)
    return bytes(b ^ mask[i % 4] for i, b in enumerate(exactly(length)))


def server_frame(first_byte, payload, mask=None):
    n = len(payload)
    length = bytes([n]) if n < 126 else bytes([126]) + n.to_bytes(2, "big")
    header = bytes([first_byte]) + bytes([(0x80 if mask else 0) | length[0]]) + length[1:]
    if mask:
        return header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return header + payload


def hold(conn):
    """Keeps TCP open and reads whatever comes, answering nothing."""
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


class StallingFeed:
    """A TLS listener whose first connection misbehaves as `first` says and
    whose later connections serve one strike outside the area properly."""

    def __init__(self, ca, first):
        self.context = ca.server_context()
        self.first = first
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.accepted = []  # monotonic time of each accepted connection
        self.connections = []
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while True:
            try:
                raw, _ = self.listener.accept()
            except OSError:
                return
            self.accepted.append(time.monotonic())
            self.connections.append(raw)
            threading.Thread(target=self.serve, args=(raw, len(self.accepted) == 1), daemon=True).start()

    def serve(self, raw, first):
        try:
            if first and self.first == "silent_tcp":
                return hold(raw)
            conn = self.context.wrap_socket(raw, server_side=True)
            self.connections.append(conn)
            if first and self.first == "silent_upgrade":
                read_http_head(conn)
                return hold(conn)
            accept_upgrade(conn)
            read_client_frame(conn)  # the subscription
            if not first:
                conn.sendall(server_frame(0x81, strike(7.5, False).encode()))
                return hold(conn)
            fault = FEED_FAULTS[self.first]
            if callable(fault):
                fault(conn)
            else:
                conn.sendall(fault)
            hold(conn)
        except (OSError, EOFError, ssl.SSLError):
            pass

    def close(self):
        self.listener.close()
        for c in self.connections:
            try:
                c.close()
            except OSError:
                pass


def pings_only(conn):
    """Pings every 0.3 s and nothing else: the WebSocket layer answers them,
    but they are not frames of the feed."""
    def ping():
        try:
            while True:
                conn.sendall(server_frame(0x89, b"p"))
                time.sleep(0.3)
        except OSError:
            pass
    threading.Thread(target=ping, daemon=True).start()


def quiet_then_strike(conn):
    """Silent for 3 s after the subscription, then one strike outside."""
    time.sleep(3)
    conn.sendall(server_frame(0x81, strike(7.5, False).encode()))


CLOSED = r"WebSocket closed\. Reconnecting in 5 seconds\.\.\.\n"
ERROR = r"WebSocket error: [^\n]+\. Reconnecting in 5 seconds\.\.\.\n"
FEED_FAULTS = {
    "close frame": server_frame(0x88, (1000).to_bytes(2, "big")),
    "masked frame": server_frame(0x81, b"{}", mask=b"\x01\x02\x03\x04"),
    "bad UTF-8": server_frame(0x81, b"\xff\xfe"),
    "RSV bit": server_frame(0xC1, b"{}"),
    # A text frame announcing 100 bytes, cut off after 10 with TCP held open.
    "cut frame": server_frame(0x81, b"x" * 100)[:12],
    "pings only": pings_only,
    "quiet, then a strike": quiet_then_strike,
}
OPEN_TIMEOUT = 1.0
CLOSE_BOUND = 2.0
SILENCE = 2.0
# (first connection's fault, the line it must give, its bound in seconds)
FEED_STALLS = [
    ("silent_tcp", r"Failed to connect, timed out after 1 s\. Retrying in 5 seconds\.\.\.\n", OPEN_TIMEOUT),
    ("silent_upgrade", r"Failed to connect, timed out after 1 s\. Retrying in 5 seconds\.\.\.\n", OPEN_TIMEOUT),
    ("close frame", CLOSED, CLOSE_BOUND),
    ("masked frame", ERROR, CLOSE_BOUND),
    ("bad UTF-8", ERROR, CLOSE_BOUND),
    ("RSV bit", ERROR, CLOSE_BOUND),
    # A frame that has begun must end within the opening bound.
    ("cut frame", r"WebSocket error: a frame did not finish within 1 s\. Reconnecting in 5 seconds\.\.\.\n",
     OPEN_TIMEOUT),
    # Pings keep TCP and WebSocket busy, but a connection without frames is broken.
    ("pings only", r"WebSocket error: no frame for 2 s\. Reconnecting in 5 seconds\.\.\.\n", SILENCE),
]


def run_feed_stall(ca, fault, line, silence=SILENCE):
    """Gives (seconds from the first connection to its line or None, output
    text, whether the next connection's frame was handled)."""
    feed = StallingFeed(ca, fault)
    try:
        env = notifier_env(ca.ca_pem, feed.port, STORMLARK_FEED_OPEN_TIMEOUT=str(OPEN_TIMEOUT),
                           STORMLARK_FEED_SILENCE=str(silence),
                           STORMLARK_NOMINATIM_URL="http://127.0.0.1:9/", STORMLARK_NTFY_URL="http://127.0.0.1:9/")
        with Notifier(["-a", "56.95", "-o", "24.1", "-n", "f"], env=env) as notifier:
            text = notifier.read_until(lambda t: re.search(line, t) is not None, timeout=20)
            seen = time.monotonic()
            took = seen - feed.accepted[0] if re.search(line, text) and feed.accepted else None
            text = notifier.read_until(lambda t: "Delay: 7.5ms" in t, timeout=15)
            notifier.finish(expect_exit=False)
        return took, text, "Delay: 7.5ms" in text
    finally:
        feed.close()


class FeedStalls(unittest.TestCase):
    def test_each_stall_ends_within_its_bound_and_the_next_connection_is_read(self):
        with tempfile.TemporaryDirectory() as tmp:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            with concurrent.futures.ThreadPoolExecutor(len(FEED_STALLS)) as pool:
                runs = [(row, pool.submit(run_feed_stall, ca, row[0], row[1])) for row in FEED_STALLS]
                results = [(row, run.result()) for row, run in runs]
        for (fault, line, bound), (took, text, next_read) in results:
            with self.subTest(fault):
                self.assertIsNotNone(took, text)
                self.assertLess(took, bound + SLACK, text)
                self.assertTrue(next_read, text)

    def test_without_a_silence_bound_a_quiet_connection_is_kept(self):
        with tempfile.TemporaryDirectory() as tmp:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            feed = StallingFeed(ca, "quiet, then a strike")
            try:
                # Quiet for 3 s, longer than the opening bound: only a frame that has begun is bounded by it.
                env = notifier_env(ca.ca_pem, feed.port, STORMLARK_FEED_OPEN_TIMEOUT=str(OPEN_TIMEOUT),
                                   STORMLARK_FEED_SILENCE="0")
                with Notifier(["-a", "56.95", "-o", "24.1", "-n", "f"], env=env) as notifier:
                    text = notifier.read_until(lambda t: "Delay: 7.5ms" in t, timeout=20)
                    notifier.finish(expect_exit=False)
            finally:
                feed.close()
        self.assertIn("Delay: 7.5ms", text)
        self.assertNotIn("WebSocket error", text)
        self.assertEqual(len(feed.accepted), 1, text)


if __name__ == "__main__":
    unittest.main()
