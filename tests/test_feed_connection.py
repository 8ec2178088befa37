"""The feed connection through the real binary against a scripted local TLS
WebSocket feed (websockets): handshake bytes, subscription, what each kind of
frame and each way of ending prints, the reconnect wait, and whom it trusts.

The scenarios are independent programs, so they all run at once in
setUpClass and the tests then look at what each one saw."""

import base64
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import feed_server  # noqa: E402
import testca  # noqa: E402

BIN = os.path.join(os.environ.get("STORMLARK_BIN", "../build/bin"), "stormlark")
MAX_FEED_MESSAGE_BYTES = 16 * 1024 * 1024
FEED_HOST = re.compile(r"^ws[1278]\.feed\.test$")
CONNECTED = re.compile(r"^Connected to wss://(ws[1278]\.feed\.test)/! HTTP status: 101 Switching Protocols$")

BROWSER_HEADERS = [
    ("user-agent", "Mozilla/5.0 (X11; Linux x86_64; rv:135.0) Gecko/20100101 Firefox/135.0"),
    ("accept", "*/*"),
    ("accept-language", "en-US,en;q=0.5"),
    ("accept-encoding", "gzip, deflate, br, zstd"),
    ("origin", "map.feed.test"),
    ("connection", "keep-alive, Upgrade"),
    ("pragma", "no-cache"),
    ("cache-control", "no-cache"),
]


class Run:
    """What one program run printed (lines after the boot report, each with
    the monotonic time it was read) and what its feed server recorded."""

    def __init__(self, lines, connections, exit_status, stderr):
        self.lines = [text for _, text in lines]
        self.timed_lines = lines
        self.connections = connections
        self.exit_status = exit_status
        self.stderr = stderr

    def time_of(self, prefix):
        return next(t for t, text in self.timed_lines if text.startswith(prefix))

    def __repr__(self):
        return f"lines={self.lines!r} exit={self.exit_status} stderr={self.stderr!r}"


def run_feed_scenario(ca_for_server, scripts, until, env_extra, timeout=15):
    """Runs the program against a fresh feed server until until(lines) holds,
    the program ends, or the time is up."""
    with feed_server.FeedServer(ca_for_server.server_context(), scripts) as server:
        env = {k: v for k, v in os.environ.items() if not k.startswith(("SSL_CERT", "STORMLARK_"))}
        env.update(STORMLARK_FEED_DOMAIN="feed.test", STORMLARK_FEED_CONNECT=f"127.0.0.1:{server.port}")
        env.update(env_extra)
        proc = subprocess.Popen([BIN, "-a", "0", "-o", "0", "-n", "t"], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines, changed = [], threading.Condition()

        def read():
            for line in proc.stdout:
                with changed:
                    lines.append((time.monotonic(), line.rstrip("\n")))
                    changed.notify_all()
            with changed:
                lines.append((time.monotonic(), None))
                changed.notify_all()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        deadline = time.monotonic() + timeout
        with changed:
            while True:
                printed = [x for x in lines if x[1] is not None]
                after_boot = printed[_boot_length(printed):]
                if until([text for _, text in after_boot]) or (lines and lines[-1][1] is None):
                    break
                if not changed.wait(max(0.0, deadline - time.monotonic())) and time.monotonic() >= deadline:
                    break
        proc.kill()
        proc.wait(10)
        reader.join(10)
        proc.stdout.close()
        stderr = proc.stderr.read()
        proc.stderr.close()
        connections = server.connections
    printed = [x for x in lines if x[1] is not None]
    return Run(printed[_boot_length(printed):], connections, proc.returncode, stderr)


def _boot_length(lines):
    """The boot report is "Boot arguments:" and its indented lines."""
    n = 0
    if lines and lines[0][1] == "Boot arguments:":
        n = 1
        while n < len(lines) and lines[n][1].startswith("  "):
            n += 1
    return n


def has(prefix, count=1):
    return lambda lines: sum(1 for line in lines if line.startswith(prefix)) >= count


def hashed_cert_dir(directory, ca_pem):
    """A directory in OpenSSL's c_rehash layout holding one CA."""
    os.makedirs(directory)
    digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", ca_pem],
                            check=True, capture_output=True, text=True).stdout.strip()
    shutil.copy(ca_pem, os.path.join(directory, f"{digest}.0"))
    return directory


class FeedConnection(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        tmp = cls.tmp.name
        feed_ca = testca.make_ca(os.path.join(tmp, "feed"), ("*.feed.test",), "feed CA")
        other_ca = testca.make_ca(os.path.join(tmp, "other"), ("localhost",), "unrelated CA")
        wrong_name_ca = testca.make_ca(os.path.join(tmp, "wrong-name"), ("*.other.test",), "wrong-name CA")
        feed_ca_dir = hashed_cert_dir(os.path.join(tmp, "certs"), feed_ca.ca_pem)
        trust_feed = {"SSL_CERT_FILE": feed_ca.ca_pem}
        subscribed = ("await_messages", 1)

        scenarios = {
            # Binary, ping, then a closing handshake; the next connection is
            # cut without a close frame.
            "session": (feed_ca, [
                [subscribed, ("binary", bytes([0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0xFF, 0x01])),
                 ("binary_fragments", [b"\x01\x02", b"", b"\x03"]),
                 ("ping", b"p1"), ("pong", b"p2"), ("sleep", 0.2), ("close", 1000, "bye")],
                [subscribed, ("drop",)],
            ], has("WebSocket error: "), trust_feed, 20),
            "refused": (feed_ca, [[("refuse", 403)]], has("Failed to connect, "), trust_feed, 15),
            "close_without_tls_goodbye": (feed_ca, [[subscribed, ("close_abruptly", 1000)]],
                                          has("WebSocket "), trust_feed, 15),
            "message_size": (feed_ca, [[subscribed, ("binary_size", MAX_FEED_MESSAGE_BYTES),
                                        ("binary_size", MAX_FEED_MESSAGE_BYTES + 1)]],
                             has("WebSocket "), trust_feed, 30),
            "text_frames": (feed_ca, [[subscribed, ("text", "not a feed frame"), ("raw_text", b"ok \xc3\x28")]],
                            has("WebSocket "), trust_feed, 15),
            "wrong_host_name": (wrong_name_ca, [[subscribed]], has("Failed to connect, "),
                                {"SSL_CERT_FILE": wrong_name_ca.ca_pem}, 15),
            "ca_only_in_cert_dir": (feed_ca, [[subscribed]], has("Failed to connect, "),
                                    {"SSL_CERT_FILE": other_ca.ca_pem, "SSL_CERT_DIR": feed_ca_dir}, 15),
            "ca_only_in_cert_dir_builtin_roots": (feed_ca, [[subscribed]], has("Failed to connect, "),
                                                  {"SSL_CERT_DIR": feed_ca_dir}, 15),
            "malformed_connect": (feed_ca, [[subscribed]], lambda lines: False,
                                  dict(trust_feed, STORMLARK_FEED_CONNECT="127.0.0.1"), 10),
        }
        with concurrent.futures.ThreadPoolExecutor(len(scenarios)) as pool:
            futures = {name: pool.submit(run_feed_scenario, ca, scripts, until, env, timeout)
                       for name, (ca, scripts, until, env, timeout) in scenarios.items()}
            cls.runs = {name: f.result() for name, f in futures.items()}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_handshake_request_is_the_browser_like_one(self):
        keys = []
        for name in ("session", "refused", "text_frames"):
            for conn in self.runs[name].connections:
                with self.subTest(scenario=name, connection=conn.index):
                    self.assertRegex(conn.sni, FEED_HOST)
                    self.assertEqual(conn.path, "/")
                    headers = [(n.lower(), v) for n, v in conn.request_headers]
                    self.assertEqual(headers[:2], [("host", conn.sni), ("upgrade", "websocket")])
                    self.assertEqual(headers[2][0], "sec-websocket-key")
                    self.assertEqual(len(base64.b64decode(headers[2][1], validate=True)), 16)
                    keys.append(headers[2][1])
                    self.assertEqual(headers[3], ("sec-websocket-version", "13"))
                    # Also rules out a second Connection header and any
                    # extension or subprotocol offer.
                    self.assertEqual(headers[4:], BROWSER_HEADERS)
        self.assertEqual(len(set(keys)), len(keys), "every handshake needs a fresh key")

    def test_session_prints_each_frame_kind_and_how_it_ended(self):
        run = self.runs["session"]
        self.assertEqual(len(run.lines), 9, run)
        self.assertRegex(run.lines[0], CONNECTED)
        self.assertEqual(run.lines[1:7], [
            "Received binary: [1f, 8b, 8, 0, 0, 0, 0, 0, 0, ff]",
            "Received binary: [1, 2, 3]",   # one message from three frames
            "Received other message type",  # the ping
            "Received other message type",  # the pong
            "Received other message type",  # the close frame
            "WebSocket closed. Reconnecting in 5 seconds...",
        ], run)
        self.assertRegex(run.lines[7], CONNECTED)
        self.assertEqual(run.lines[8], "WebSocket error: stream truncated. Reconnecting in 5 seconds...")

        first, second = run.connections[:2]
        self.assertEqual(first.pongs, 1, "the ping is answered")
        for conn in (first, second):
            self.assertEqual(conn.messages, [("text", '{"a":111}')], "the subscription and nothing else")
        # Each "Connected to" line names the server that was actually reached.
        self.assertEqual([CONNECTED.match(run.lines[i]).group(1) for i in (0, 7)], [first.sni, second.sni])

    def test_reconnects_five_seconds_after_the_end(self):
        run = self.runs["session"]
        waited = run.connections[1].opened_at - run.time_of("WebSocket closed.")
        # The line's time is when this test read it, which under a loaded
        # machine (the sanitizer build) comes up to a few tenths after the
        # notifier wrote it; a wait cut short by a second would still fail.
        self.assertGreaterEqual(waited, 4.5)
        self.assertLess(waited, 7.0)

    def test_refused_handshake_is_a_failed_connection(self):
        run = self.runs["refused"]
        self.assertEqual(run.lines[0], "Failed to connect, The WebSocket handshake was declined by the remote "
                                       "peer (HTTP status 403 Forbidden). Retrying in 5 seconds...", run)
        self.assertFalse(any(line.startswith("Connected to") for line in run.lines), run)

    def test_close_frame_then_hang_up_without_tls_goodbye_is_still_closed(self):
        run = self.runs["close_without_tls_goodbye"]
        self.assertEqual(run.lines[1:], ["Received other message type",
                                         "WebSocket closed. Reconnecting in 5 seconds..."], run)

    def test_message_size_limit(self):
        run = self.runs["message_size"]
        self.assertEqual(run.lines[1:], [
            "Received binary: [2a, 2a, 2a, 2a, 2a, 2a, 2a, 2a, 2a, 2a]",  # exactly at the limit
            "WebSocket error: The WebSocket message exceeded the locally configured limit. "
            "Reconnecting in 5 seconds...",
        ], run)

    def test_text_reaches_the_parser_and_bad_utf8_is_an_error(self):
        run = self.runs["text_frames"]
        self.assertEqual(len(run.lines), 3, run)
        self.assertRegex(run.lines[1], r"Failed to parse message: .*\. Skipping message\.$")
        self.assertEqual(run.lines[2], "WebSocket error: The WebSocket frame payload was not valid utf8. "
                                       "Reconnecting in 5 seconds...")

    def test_trust(self):
        cases = [
            ("wrong_host_name", "hostname mismatch"),
            ("ca_only_in_cert_dir", "unable to get local issuer certificate"),
            ("ca_only_in_cert_dir_builtin_roots", "unable to get local issuer certificate"),
        ]
        for name, reason in cases:
            with self.subTest(name):
                run = self.runs[name]
                self.assertEqual(run.lines[:1], [f"Failed to connect, certificate verify failed (SSL routines): "
                                                 f"{reason}. Retrying in 5 seconds..."], run)
                self.assertEqual(run.connections, [], "no WebSocket handshake on an untrusted connection")

    def test_malformed_connect_setting_stops_at_start_up(self):
        run = self.runs["malformed_connect"]
        self.assertNotEqual(run.exit_status, 0, run)
        self.assertEqual(run.lines, [], run)
        self.assertIn("STORMLARK_FEED_CONNECT", run.stderr)
        self.assertEqual(run.connections, [])


if __name__ == "__main__":
    unittest.main()
