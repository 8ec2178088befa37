"""vaultfair-releaser against a file server that breaks the connection in
the middle of an upload or answers with something unusable: every such
fault ends the run at that artifact with the failure report and status 1,
never with "All done!", and never shows the password."""

import os
import socket
import struct
import sys
import threading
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
