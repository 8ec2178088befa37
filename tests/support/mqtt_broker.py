"""A real MQTT broker for tests: Debian's mosquitto on 127.0.0.1 with a
config written for the test (plain or TLS, anonymous or with one user), and
a subscriber (Debian's python3-paho-mqtt) that records what arrives.

    with MqttBroker(tmp, users={"home": "s3cret"}) as broker, \\
            MqttSubscriber(broker, username="home", password="s3cret") as sub:
        ... point the notifier at broker.url(user="home", password="s3cret") ...
        sub.wait_for(lambda messages: ..., timeout=10)

stop() and start() again keep the port, so a client can reconnect to the
"same" broker; retained messages do not survive (no persistence).
"""

import dataclasses
import os
import socket
import ssl
import subprocess
import threading
import time
from typing import Callable, Dict, List, Optional
from urllib.parse import quote

import paho.mqtt.client as paho


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class MqttBroker:
    """mosquitto listening on 127.0.0.1 only. `tls` is a testca.TestCA whose
    server certificate the broker presents; `users` maps user names to
    passwords and turns anonymous access off; `acl` is the lines of an ACL
    file (mosquitto's `topic readwrite #`, `topic deny a/b`); `log_connections`
    logs how each client left (in `log`)."""

    def __init__(self, directory: str, tls=None, users: Optional[Dict[str, str]] = None,
                 log_connections: bool = False, acl: Optional[List[str]] = None):
        self.directory = directory
        self.log_connections = log_connections
        self.tls = tls
        self.users = users or {}
        self.acl = acl
        self.port = free_port()
        self.proc: Optional[subprocess.Popen] = None
        os.makedirs(directory, exist_ok=True)
        self.config = os.path.join(directory, "mosquitto.conf")
        self.log = os.path.join(directory, "mosquitto.log")
        self._write_config()

    def _write_config(self):
        lines = [f"listener {self.port} 127.0.0.1",
                 "persistence false",
                 # Run as whoever starts the test; as root, mosquitto would
                 # otherwise switch to its own user, who cannot read the
                 # test's files.
                 "user root",
                 f"log_dest file {self.log}",
                 "log_type error",
                 "log_type warning"]
        if self.log_connections:
            # "Client X disconnected." after a DISCONNECT, "Client X closed
            # its connection." without one.
            lines.append("log_type notice")
        if self.users:
            password_file = os.path.join(self.directory, "passwords")
            open(password_file, "w").close()
            for user, password in self.users.items():
                subprocess.run(["mosquitto_passwd", "-b", password_file, user, password], check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            lines += ["allow_anonymous false", f"password_file {password_file}"]
        else:
            lines.append("allow_anonymous true")
        if self.acl is not None:
            acl_file = os.path.join(self.directory, "acl")
            with open(acl_file, "w") as f:
                f.write("\n".join(self.acl) + "\n")
            lines.append(f"acl_file {acl_file}")
        if self.tls:
            lines += [f"certfile {self.tls.cert_pem}", f"keyfile {self.tls.key_pem}"]
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")

    def url(self, host: str = "127.0.0.1", user: Optional[str] = None, password: Optional[str] = None) -> str:
        scheme = "mqtts" if self.tls else "mqtt"
        userinfo = ""
        if user is not None:
            userinfo = quote(user, safe="")
            if password is not None:
                userinfo += ":" + quote(password, safe="")
            userinfo += "@"
        return f"{scheme}://{userinfo}{host}:{self.port}"

    def start(self, timeout: float = 10.0) -> "MqttBroker":
        self.proc = subprocess.Popen(["mosquitto", "-c", self.config], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("mosquitto ended: " + self.proc.stderr.read().decode(errors="replace"))
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return self
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("mosquitto did not listen in time")

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stderr.close()
        self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


@dataclasses.dataclass
class Message:
    topic: str
    payload: str
    retain: bool
    at: float  # time.monotonic() on arrival


class MqttSubscriber:
    """Subscribes to everything (QoS 1) and keeps every message."""

    def __init__(self, broker: MqttBroker, username: Optional[str] = None, password: Optional[str] = None,
                 host: str = "127.0.0.1", timeout: float = 10.0):
        self.messages: List[Message] = []
        self._changed = threading.Condition()
        self._client = paho.Client(client_id=f"test-subscriber-{os.getpid()}-{time.monotonic_ns()}",
                                   clean_session=True)
        if username is not None:
            self._client.username_pw_set(username, password)
        if broker.tls:
            self._client.tls_set_context(ssl.create_default_context(cafile=broker.tls.ca_pem))
        subscribed = threading.Event()
        self._client.on_connect = lambda client, _u, _f, rc: rc == 0 and client.subscribe("#", qos=1)
        self._client.on_subscribe = lambda *_: subscribed.set()
        self._client.on_message = self._on_message
        self._client.connect(host, broker.port, keepalive=30)
        self._client.loop_start()
        if not subscribed.wait(timeout):
            self.close()
            raise RuntimeError("the test subscriber could not subscribe")

    def _on_message(self, _client, _userdata, message):
        with self._changed:
            self.messages.append(Message(message.topic, message.payload.decode("utf-8", errors="replace"),
                                         bool(message.retain), time.monotonic()))
            self._changed.notify_all()

    def wait_for(self, done: Callable[[List[Message]], bool], timeout: float = 10.0) -> bool:
        deadline = time.monotonic() + timeout
        with self._changed:
            while not done(self.messages):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._changed.wait(left)
            return True

    def on(self, topic: str) -> List[Message]:
        with self._changed:
            return [m for m in self.messages if m.topic == topic]

    def close(self):
        self._client.loop_stop()
        self._client.disconnect()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
