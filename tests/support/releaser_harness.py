"""Runs the built vaultfair-releaser in a throw-away package directory with
the fake cargo (fake_cargo/cargo) first on PATH."""

import json
import os
import resource
import signal
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_CARGO_DIR = os.path.join(HERE, "fake_cargo")
BIN = os.path.join(os.path.abspath(os.environ.get("STORMLARK_BIN", "../build/bin")),
                   "vaultfair-releaser")
PASSWORD = "s3cr3t-Pw"


def write_config(package_dir, url="http://127.0.0.1:9", pw=PASSWORD, prefix="/p",
                 raw=None):
    text = raw if raw is not None else json.dumps(
        {"url": url, "pw": pw, "profile": "debug", "prefix": prefix})
    mode = "wb" if isinstance(text, bytes) else "w"
    with open(os.path.join(package_dir, "release.json"), mode) as f:
        f.write(text)


def make_artifact(package_dir, relative, data=b"artifact", mode=0o644):
    path = os.path.join(package_dir, os.fsdecode(relative))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    return path


def _limit_file_size(limit):
    def apply():
        # Ignored, SIGXFSZ no longer kills the process: the write fails instead.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


class PackageDir:
    """A temporary package root; `run` starts the publisher in it."""

    def __init__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="releaser-")
        self.path = self._tmp.name
        self.log = os.path.join(self.path, "..", os.path.basename(self.path) + ".cargo-log")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if os.path.exists(self.log):
            os.unlink(self.log)
        self._tmp.cleanup()

    def environment(self, env=None, path=None, unset=()):
        full_env = {k: v for k, v in os.environ.items() if k not in unset}
        full_env["PATH"] = path if path is not None else FAKE_CARGO_DIR + os.pathsep + full_env.get("PATH", "")
        full_env["FAKE_CARGO_LOG"] = self.log
        full_env.update(env or {})
        return full_env

    def run(self, args=(), env=None, path=None, unset=(), stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, file_size_limit=None, timeout=60):
        """`file_size_limit`: no file written by the publisher (or its cargo)
        may grow past this many bytes; a write beyond fails with EFBIG."""
        return subprocess.run([BIN, *args], cwd=self.path, env=self.environment(env, path, unset),
                              input=b"typed input\n", stdout=stdout, stderr=stderr, timeout=timeout,
                              preexec_fn=None if file_size_limit is None else _limit_file_size(file_size_limit))

    def start(self, args=(), env=None, path=None, unset=(), **popen_args):
        """The publisher started and left running, for tests that act on it
        while it works."""
        return subprocess.Popen([BIN, *args], cwd=self.path, env=self.environment(env, path, unset),
                                stdin=subprocess.DEVNULL, **popen_args)

    def cargo_runs(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f]
