#!/usr/bin/python3
"""What "Expect: 100-continue" costs the publisher: the upload phase of a run
of 50 files of 1000 bytes (from the first "Uploading" line to the end of the
process, fake cargo), median of 7 runs, against bench/upload_bench_sink.py as
it is (it answers the Expect at once) and against a copy that never answers
it (the wait runs out once, then the run goes on without Expect).

    bench/upload_expect_bench.py build/bin [other/build/bin ...]
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from releaser_harness import PackageDir, make_artifact, write_config  # noqa: E402

SINK = os.path.join(HERE, "upload_bench_sink.py")


def upload_phase(binary, pkg):
    proc = subprocess.Popen([os.path.join(os.path.abspath(binary), "vaultfair-releaser")], cwd=pkg.path, env=pkg.environment(),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    start = None
    for line in proc.stdout:
        if start is None and line.startswith(b"Uploading"):
            start = time.monotonic()
    proc.wait()
    end = time.monotonic()
    if proc.returncode != 0:
        raise SystemExit(proc.stderr.read().decode())
    return end - start


def main():
    with open(SINK) as f:
        ignoring = f.read().replace('if headers.get(b"expect", b"").lower() == b"100-continue":', "if False:")
    with tempfile.NamedTemporaryFile("w", suffix=".py") as ignoring_sink:
        ignoring_sink.write(ignoring)
        ignoring_sink.flush()
        for label, sink in (("sink answering Expect", SINK), ("sink ignoring Expect", ignoring_sink.name)):
            server = subprocess.Popen([sys.executable, sink], stdout=subprocess.PIPE, text=True)
            try:
                port = int(server.stdout.readline())
                with PackageDir() as pkg:
                    write_config(pkg.path, url=f"http://127.0.0.1:{port}")
                    for i in range(50):
                        make_artifact(pkg.path, f"target/debug/f{i}", b"x" * 1000)
                    for binary in sys.argv[1:]:
                        times = [upload_phase(binary, pkg) for _ in range(7)]
                        print(f"{label}: {binary}: median {statistics.median(times):.3f} s "
                              f"(min {min(times):.3f}, max {max(times):.3f})")
            finally:
                server.kill()
                server.wait()


if __name__ == "__main__":
    main()
