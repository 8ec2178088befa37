"""vaultfair-releaser against a file server that breaks the connection in
the middle of an upload or answers with something unusable: every such
fault ends the run at that artifact with the failure report and status 1,
never with "All done!", and never shows the password."""

import os
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
from http_peer import HttpPeer  # noqa: E402
from releaser_harness import PASSWORD, PackageDir, make_artifact, write_config  # noqa: E402

ARTIFACT_BYTES = 4 * 1024 * 1024


class ResetMidFile:
    """Reads the request head and the first `keep` bytes of the body, then
    resets the connection."""

    def __init__(self, keep=64 * 1024):
        self.keep = keep
        self.received = []  # body bytes taken from each connection
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self._listener.getsockname()[1]}"
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._listener.close()

    def _serve(self):
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            conn.settimeout(10)
            data = b""
            try:
                while b"\r\n\r\n" not in data or len(data.split(b"\r\n\r\n", 1)[1]) < self.keep:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            except OSError:
                pass
            self.received.append(len(data.split(b"\r\n\r\n", 1)[-1]))
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()


class PeerAt:
    """An HttpPeer that answers every request in the same broken way."""

    def __init__(self, response):
        self.peer = HttpPeer([response])
        self.url = self.peer.url.rstrip("/")

    def __enter__(self):
        self.peer.start()
        return self

    def __exit__(self, *exc):
        self.peer.stop()


CASES = [
    ("reset in the middle of the file", ResetMidFile),
    ("closed without an answer", lambda: PeerAt({"action": "close"})),
    ("hang-up in the middle of the status line", lambda: PeerAt({"action": "hangup_mid_headers"})),
    ("an answer that is not HTTP", lambda: PeerAt({"action": "raw", "body": "SSH-2.0-OpenSSH_9.2p1\r\n"})),
    ("success answer cut short", lambda: PeerAt({"status": 200, "body": "ok" * 500, "action": "reset_mid_body"})),
]


class RawPeer:
    """A file server on a plain socket, one connection at a time. `answer`
    gets the request head (bytes) and the connection, and does the rest."""

    def __init__(self, answer):
        self.answer = answer
        self.heads = []
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self._listener.getsockname()[1]}"
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._listener.close()

    def _serve(self):
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(10)
                data = b""
                try:
                    while b"\r\n\r\n" not in data:
                        chunk = conn.recv(65536)
                        if not chunk:
                            break
                        data += chunk
                    head, _, rest = data.partition(b"\r\n\r\n")
                    self.heads.append(head)
                    self.answer(head, rest, conn)
                except OSError:
                    pass


def refuse_on_the_head(head, rest, conn):
    """Answers 413 and closes, leaving the body unread."""
    conn.sendall(b"HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


def ignore_expect(head, rest, conn):
    """Never sends "100 Continue": reads the whole body, then answers 200."""
    read_body_and_accept(head, rest, conn)


def continue_too_late(head, rest, conn):
    """Sends "100 Continue" only after the client's wait has run out."""
    if expects_continue(head):
        time.sleep(1.5)
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    read_body_and_accept(head, rest, conn)


def read_body_and_accept(head, rest, conn):
    length = next(int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")
                  if line.lower().startswith(b"content-length:"))
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return
        rest += chunk
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")


def expects_continue(head):
    return b"\r\nexpect: 100-continue" in head.lower()


class EarlyAnswers(unittest.TestCase):
    def test_a_refusal_on_the_head_alone_is_reported_as_the_servers_answer(self):
        # Once the body were on its way, the refusal and the close would break
        # the send instead; the publisher waits for the go-ahead first.
        for run in range(3):
            with self.subTest(run=run), PackageDir() as pkg, RawPeer(refuse_on_the_head) as server:
                write_config(pkg.path, url=server.url)
                names = [f"a{i}" for i in range(5)]
                for name in names:
                    make_artifact(pkg.path, f"target/debug/{name}", b"\x5a" * ARTIFACT_BYTES)
                result = pkg.run([], timeout=60)

                self.assertEqual(result.returncode, 1, result.stderr)
                order = os.listdir(os.path.join(pkg.path, "target/debug"))
                self.assertEqual(result.stderr.decode().splitlines(), (
                    ["Upload failed: 413 Content Too Large"] * 5 +
                    ["Error: the file server rejected 5 of 5 artifacts", "", "Caused by:"] +
                    [f'    {i}: "target/debug/{name}": 413 Content Too Large' for i, name in enumerate(order)]))
                self.assertEqual(len(server.heads), 5)
                self.assertTrue(all(expects_continue(head) for head in server.heads))

    def test_a_server_that_lets_the_wait_run_out_costs_one_wait_per_run(self):
        for answer in (ignore_expect, continue_too_late):
            with self.subTest(answer.__name__), PackageDir() as pkg, RawPeer(answer) as server:
                write_config(pkg.path, url=server.url)
                for name in ("one", "two", "three"):
                    make_artifact(pkg.path, f"target/debug/{name}")
                result = pkg.run([])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.decode().count("Upload success: ok\n"), 3)
                self.assertEqual([expects_continue(head) for head in server.heads], [True, False, False])


class PasswordInMessages(unittest.TestCase):
    def test_a_short_password_is_not_masked_inside_other_words(self):
        with PackageDir() as pkg, ResetMidFile() as server:
            write_config(pkg.path, url=server.url, pw="p")
            make_artifact(pkg.path, "target/debug/one", b"\x5a" * ARTIFACT_BYTES)
            result = pkg.run([], timeout=30)
            self.assertEqual(result.returncode, 1)
            self.assertIn(b"peer", result.stderr)
            self.assertNotIn(b"***", result.stderr)


class BrokenFileServer(unittest.TestCase):
    def test_each_fault_ends_the_run_with_the_failure_report(self):
        for name, make_server in CASES:
            with self.subTest(name), PackageDir() as pkg, make_server() as server:
                write_config(pkg.path, url=server.url)
                for artifact in ("one", "two"):
                    make_artifact(pkg.path, f"target/debug/{artifact}", b"\x5a" * ARTIFACT_BYTES)
                result = pkg.run([], timeout=30)

                self.assertEqual(result.returncode, 1, result.stderr)
                stdout = result.stdout.decode().splitlines()
                self.assertEqual(stdout[:2], ["Preparing to publish demo v1.2.3", "fake cargo: building"])
                self.assertEqual(len(stdout), 3, stdout)
                self.assertRegex(stdout[2], r'^Uploading "target/debug/(one|two)" -> /p/demo/1\.2\.3/debug\.\.\.$')
                self.assertRegex(result.stderr.decode(), r"^Error: \S")
                self.assertNotIn(PASSWORD.encode(), result.stdout + result.stderr)
                if isinstance(server, ResetMidFile):
                    self.assertEqual(len(server.received), 1)
                    self.assertLess(server.received[0], ARTIFACT_BYTES)


if __name__ == "__main__":
    unittest.main()
