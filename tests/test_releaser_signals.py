"""vaultfair-releaser and signals: a reader of its output that goes away
makes a failed run with a report (not a silent death by SIGPIPE), cargo
still starts with the default signal actions, and Ctrl-C during an upload
erases the progress bar before the process ends by that signal."""

import os
import pty
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
from releaser_harness import FAKE_CARGO_DIR, PackageDir, make_artifact, write_config  # noqa: E402
from test_releaser_upload import render_terminal  # noqa: E402
from upload_server import UploadServer  # noqa: E402

SIGPIPE_BIT = 1 << (signal.SIGPIPE - 1)

# A cargo that first notes the signal state it was started with (a shell
# keeps what it inherits), and that of its parent, the publisher. Only the
# shell's built-in commands read them: the shell blocks every signal while
# it forks a command, and a command run to read its status could see that.
PROBE = """#!/bin/sh
{ while IFS= read -r line; do case $line in SigIgn:*|SigBlk:*) echo "$line";; esac; done < /proc/$$/status
  while IFS= read -r line; do case $line in SigIgn:*) echo "parent $line";; esac; done < /proc/$PPID/status
} >> "$FAKE_CARGO_SIGNALS"
exec /usr/bin/python3 "%s/cargo" "$@"
"""


def signal_masks(path):
    """{"SigIgn": int, "SigBlk": int, "parent SigIgn": int} of each cargo run."""
    runs, current = [], {}
    with open(path) as f:
        for line in f:
            name, value = line.rsplit(":", 1)
            current[name] = int(value, 16)
            if name.startswith("parent"):
                runs.append(current)
                current = {}
    return runs


class ClosedOutput(unittest.TestCase):
    def test_reader_gone_is_a_reported_failure_and_cargo_keeps_default_sigpipe(self):
        closed = threading.Event()
        with PackageDir() as pkg, UploadServer(on_upload=lambda upload: closed.wait(10)) as server, \
                tempfile.TemporaryDirectory() as probe_dir:
            write_config(pkg.path, url=server.url())
            make_artifact(pkg.path, "target/debug/one")
            make_artifact(pkg.path, "target/debug/two")
            with open(os.path.join(probe_dir, "cargo"), "w") as f:
                f.write(PROBE % FAKE_CARGO_DIR)
            os.chmod(os.path.join(probe_dir, "cargo"), 0o755)
            signals_log = os.path.join(probe_dir, "signals")
            proc = pkg.start([], env={"FAKE_CARGO_SIGNALS": signals_log},
                             path=probe_dir + os.pathsep + os.environ["PATH"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            # Like `| head -3`: read up to the first Uploading line, then go
            # away while the server holds that upload's answer back.
            seen = [proc.stdout.readline() for _ in range(3)]
            proc.stdout.close()
            closed.set()
            stderr = proc.stderr.read()
            proc.stderr.close()
            proc.wait(timeout=30)

            self.assertTrue(seen[2].startswith(b"Uploading "), seen)
            self.assertEqual(proc.returncode, 1)
            self.assertEqual(stderr, b"Error: cannot write to standard output\n\nCaused by:\n"
                                     b"    Broken pipe (os error 32)\n")
            self.assertEqual(len(server.uploads), 1)
            runs = signal_masks(signals_log)
            self.assertEqual(len(runs), 2)  # metadata and build
            for run in runs:
                self.assertTrue(run["parent SigIgn"] & SIGPIPE_BIT)  # the publisher ignores it
                self.assertFalse(run["SigIgn"] & SIGPIPE_BIT)        # cargo does not
                self.assertEqual(run["SigBlk"], 0)


class SlowReader:
    """Takes the request head, lets the body come, then reads it a little at
    a time, so that an upload is still running when the test acts."""

    def __init__(self):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self._listener.getsockname()[1]}"
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._listener.close()

    def _serve(self):
        try:
            conn, _ = self._listener.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(30)
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            while not self._stop.is_set():
                try:
                    if not conn.recv(16384):
                        return
                except OSError:
                    return
                time.sleep(0.05)


class Interrupted(unittest.TestCase):
    def test_signal_during_an_upload_erases_the_bar_then_ends_the_process_by_it(self):
        for signum in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signum.name), PackageDir() as pkg, SlowReader() as server:
                write_config(pkg.path, url=server.url)
                make_artifact(pkg.path, "target/debug/big", b"\x5a" * (32 << 20))
                master, slave = pty.openpty()
                proc = pkg.start([], stdout=subprocess.PIPE, stderr=slave)
                os.close(slave)
                raw = b""
                deadline = time.monotonic() + 30
                while b"/s" not in raw and time.monotonic() < deadline:
                    raw += os.read(master, 65536)
                self.assertIn(b"/s", raw)  # a bar is on the line
                proc.send_signal(signum)
                proc.wait(timeout=30)
                while True:
                    try:
                        chunk = os.read(master, 65536)
                    except OSError:
                        break
                    if not chunk:
                        break
                    raw += chunk
                os.close(master)
                proc.stdout.close()
                self.assertEqual(proc.returncode, -signum)
                self.assertEqual(render_terminal(raw), [])


if __name__ == "__main__":
    unittest.main()
