"""TCP keep-alive on the notifier's connections, so that a peer that vanished
without a word (power cut, NAT entry gone) still ends the connection.

The settings are read from the running program's own sockets: ss shows the
keep-alive timer, and the socket itself (taken over from the process with
pidfd_getfd) gives the exact values. Waiting for a dead peer to be noticed
takes about two minutes, so that check runs only with STORMLARK_SLOW_TESTS=1;
it cuts a virtual link between two network namespaces and needs root."""

import ctypes
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "demo"))
import feed_server  # noqa: E402
import storm  # noqa: E402
import testca  # noqa: E402
from notifier_process import Notifier  # noqa: E402

KEEPALIVE = {"SO_KEEPALIVE": 1, "TCP_KEEPIDLE": 60, "TCP_KEEPINTVL": 10, "TCP_KEEPCNT": 6}
SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "support")
SYS_PIDFD_GETFD = 438


def strike_at(lat, lon):
    return storm.lzw_encode(json.dumps({
        "time": time.time_ns() - 2_000_000_000, "lat": lat, "lon": lon, "alt": 0, "pol": 0, "mds": 0,
        "mcg": 0, "status": 0, "region": 1, "sig": [], "delay": 1.5, "lonc": 0, "latc": 0}))


def notifier_env(ca_pem, feed_connect, **extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SSL_CERT", "STORMLARK_"))}
    env.update(SSL_CERT_FILE=ca_pem, STORMLARK_FEED_DOMAIN="feed.test", STORMLARK_FEED_CONNECT=feed_connect,
               NO_PROXY="*", no_proxy="*")
    env.update(extra)
    return env


def client_socket(pid, port):
    """ss's view of the one established connection of process pid to port:
    (fd, timer name, timer text), or None."""
    out = subprocess.run(["ss", "-tnpoH", "state", "established", "dport", "=", f":{port}"],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        owner = re.search(rf"pid={pid},fd=(\d+)", line)
        if owner:
            timer = re.search(r"timer:\((\w+),([^,]*),\d+\)", line)
            return int(owner.group(1)), timer and timer.group(1), timer and timer.group(2)
    return None


def seconds(ss_time):
    """ss writes times as 59sec, 1min59sec, 119min, 2h3min..."""
    units = {"ms": 0.001, "sec": 1, "min": 60, "h": 3600, "d": 86400}
    return sum(float(n) * units[u] for n, u in re.findall(r"(\d+(?:\.\d+)?)(ms|sec|min|h|d)", ss_time))


def keepalive_options(pid, fd):
    """The keep-alive options of socket fd in process pid, read through a
    duplicate of it; None when the kernel does not allow taking it over."""
    libc = ctypes.CDLL(None, use_errno=True)
    pidfd = os.pidfd_open(pid)
    try:
        copy = libc.syscall(SYS_PIDFD_GETFD, pidfd, fd, 0)
    finally:
        os.close(pidfd)
    if copy < 0:
        return None
    s = socket.socket(fileno=copy)
    try:
        return {"SO_KEEPALIVE": s.getsockopt(socket.SOL_SOCKET, socket.SO_KEEPALIVE),
                "TCP_KEEPIDLE": s.getsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPIDLE),
                "TCP_KEEPINTVL": s.getsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPINTVL),
                "TCP_KEEPCNT": s.getsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPCNT)}
    finally:
        s.close()


@unittest.skipIf(shutil.which("ss") is None, "ss (iproute2) is not installed")
class KeepAliveSettings(unittest.TestCase):
    """One program holding two idle connections at once: the feed, and a
    place lookup at a geocoder that takes the connection and never answers."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        ca = testca.make_ca(os.path.join(cls.tmp.name, "ca"), ("*.feed.test",))
        # Never accepted: the kernel completes the connection and keeps the
        # request, and no answer ever comes.
        cls.geocoder = socket.create_server(("127.0.0.1", 0))
        cls.feed = feed_server.FeedServer(
            ca.server_context(), [[("await_messages", 1), ("text", strike_at(56.95, 24.1))]]).start()
        ports = {"feed": cls.feed.port, "lookup": cls.geocoder.getsockname()[1]}
        env = notifier_env(ca.ca_pem, f"127.0.0.1:{ports['feed']}",
                           STORMLARK_NOMINATIM_URL=f"http://127.0.0.1:{ports['lookup']}/")
        cls.notifier = Notifier(["-a", "56.95", "-o", "24.1", "-n", "t", "--lang="], env=env)
        cls.notifier.read_until(lambda out: "Connected to " in out)
        cls.sockets = {}
        deadline = time.monotonic() + 10
        while len(cls.sockets) < len(ports) and time.monotonic() < deadline:
            for name, port in ports.items():
                found = client_socket(cls.notifier.proc.pid, port)
                if found:
                    cls.sockets[name] = found
            time.sleep(0.1)

    @classmethod
    def tearDownClass(cls):
        cls.notifier.__exit__(None, None, None)
        cls.feed.stop()
        cls.geocoder.close()
        cls.tmp.cleanup()

    def test_kernel_keepalive_timer_runs_with_a_minute_of_idle_time(self):
        for name in ("feed", "lookup"):
            with self.subTest(connection=name):
                self.assertIn(name, self.sockets, "the connection was never seen")
                _, timer, left = self.sockets[name]
                self.assertEqual(timer, "keepalive")
                # The system default would be two hours.
                self.assertLessEqual(seconds(left), 60)
                self.assertGreater(seconds(left), 40)

    def test_probe_settings_on_the_sockets(self):
        for name in ("feed", "lookup"):
            with self.subTest(connection=name):
                self.assertIn(name, self.sockets, "the connection was never seen")
                try:
                    options = keepalive_options(self.notifier.proc.pid, self.sockets[name][0])
                except OSError as e:
                    self.skipTest(f"cannot open the program's process: {e}")
                if options is None:
                    self.skipTest("this kernel does not let the test take over the program's socket")
                self.assertEqual(options, KEEPALIVE)


def _netns_unusable():
    if os.environ.get("STORMLARK_SLOW_TESTS") != "1":
        return "takes more than two minutes; set STORMLARK_SLOW_TESTS=1 to run it"
    if os.geteuid() != 0:
        return "needs root to make network namespaces"
    if shutil.which("ip") is None:
        return "ip (iproute2) is not installed"
    probe = f"slk-probe-{os.getpid()}"
    if subprocess.run(["ip", "netns", "add", probe], capture_output=True).returncode != 0:
        return "ip netns is not available here"
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return None


class VanishedPeer:
    """A feed server in a network namespace of its own, reached over a veth
    pair with addresses from a documentation range that never leave the
    machine. cut() takes the far end down: packets just disappear."""

    SERVER_SCRIPT = (
        "import sys, threading\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "import feed_server, ssl\n"
        "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "context.load_cert_chain(sys.argv[3], sys.argv[4])\n"
        "server = feed_server.FeedServer(context, [[('await_messages', 1)]], host=sys.argv[2]).start()\n"
        "print(server.port, flush=True)\n"
        "threading.Event().wait()\n")

    def __init__(self, ca):
        pid = os.getpid()
        self.ns = f"slk-ka-{pid}"
        self.outside, self.inside = f"slko{pid % 100000}", f"slki{pid % 100000}"
        block = (pid % 64) * 4  # a /30 of 192.0.2.0/24 (TEST-NET-1)
        self.client_ip, self.server_ip = f"192.0.2.{block + 1}", f"192.0.2.{block + 2}"
        self.ca = ca
        self.server = None

    def _ip(self, *args):
        subprocess.run(["ip", *args], check=True, capture_output=True)

    def __enter__(self):
        self._ip("netns", "add", self.ns)
        try:
            self._ip("link", "add", self.outside, "type", "veth", "peer", "name", self.inside, "netns", self.ns)
            self._ip("addr", "add", f"{self.client_ip}/30", "dev", self.outside)
            self._ip("link", "set", self.outside, "up")
            self._ip("-n", self.ns, "addr", "add", f"{self.server_ip}/30", "dev", self.inside)
            self._ip("-n", self.ns, "link", "set", self.inside, "up")
            self._ip("-n", self.ns, "link", "set", "lo", "up")
            self.server = subprocess.Popen(
                ["ip", "netns", "exec", self.ns, "/usr/bin/python3", "-c", self.SERVER_SCRIPT,
                 SUPPORT, self.server_ip, self.ca.cert_pem, self.ca.key_pem],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.port = int(self.server.stdout.readline())
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def cut(self):
        self._ip("-n", self.ns, "link", "set", self.inside, "down")

    def __exit__(self, *exc):
        if self.server is not None:
            self.server.kill()
            self.server.wait()
            self.server.stdout.close()
        subprocess.run(["ip", "netns", "del", self.ns], capture_output=True)
        subprocess.run(["ip", "link", "del", self.outside], capture_output=True)


NETNS_UNUSABLE = _netns_unusable()


@unittest.skipIf(NETNS_UNUSABLE, NETNS_UNUSABLE)
class DeadPeerIsNoticed(unittest.TestCase):
    def test_cut_link_ends_the_feed_but_a_silent_living_server_keeps_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            ca = testca.make_ca(os.path.join(tmp, "ca"), ("*.feed.test",))
            living = feed_server.FeedServer(ca.server_context(), [[("await_messages", 1)]])
            with VanishedPeer(ca) as vanishing, living, \
                    Notifier(["-a", "0", "-o", "0", "-n", "t"],
                             env=notifier_env(ca.ca_pem, f"{vanishing.server_ip}:{vanishing.port}")) as cut_off, \
                    Notifier(["-a", "0", "-o", "0", "-n", "t"],
                             env=notifier_env(ca.ca_pem, f"127.0.0.1:{living.port}")) as kept:
                for notifier in (cut_off, kept):
                    self.assertIn("Connected to ", notifier.read_until(lambda out: "Connected to " in out))
                # Cut only once nothing is in flight (the subscription has
                # been acknowledged): unacknowledged data would be retried by
                # retransmission, which is a different clock.
                idle = None
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and not (idle and idle[1] == "keepalive"):
                    time.sleep(0.1)
                    idle = client_socket(cut_off.proc.pid, vanishing.port)
                self.assertEqual(idle and idle[1], "keepalive", "the connection never became idle")
                vanishing.cut()
                cut_at = time.monotonic()
                out = cut_off.read_until(lambda out: "WebSocket error: " in out, timeout=200)
                noticed_after = time.monotonic() - cut_at
                kept_out = kept.read_until(lambda out: "WebSocket " in out, timeout=1)
        self.assertRegex(out, r"\nWebSocket error: Connection timed out\. Reconnecting in 5 seconds\.\.\.\n")
        # 60 s idle, then 6 probes 10 s apart.
        self.assertGreater(noticed_after, 100)
        self.assertNotIn("WebSocket ", kept_out)
        self.assertEqual(len(living.connections), 1)


if __name__ == "__main__":
    unittest.main()
