"""MQTT brokers that misbehave on purpose, on 127.0.0.1, for what a real
mosquitto cannot be made to do. Each accepts connections and records, per
connection, the protocol level of its CONNECT (5 for MQTT 5, 4 for 3.1.1)
and the PUBLISH packets it read; it answers PINGREQ. How it misbehaves:

    "never_acknowledges"  accepts the CONNECT, reads every PUBLISH and never
                          sends a PUBACK
    "stops_reading"       accepts the CONNECT, then never reads again, with
                          a small receive buffer, so that the client's
                          writes soon stay in its own socket
    "refuses_version_5"   answers a version 5 CONNECT as a 3.1.1 broker
                          does (a 3.1.1 CONNACK: unacceptable protocol
                          version) and closes; serves 3.1.1 properly
    "closes_at_version_5" closes the connection at a version 5 CONNECT
                          without a word; serves 3.1.1 properly

    with FakeMqttBroker("never_acknowledges") as broker:
        ... point the client at mqtt://127.0.0.1:broker.port ...
        broker.wait_for(lambda conns: len(conns) >= 2, timeout=40)
"""

import dataclasses
import socket
import threading
import time
from typing import Callable, List, Optional

CONNECT, CONNACK, PUBLISH, PUBACK, SUBSCRIBE, PINGREQ = 1, 2, 3, 4, 8, 12
PINGRESP = b"\xd0\x00"
# Small enough that a few kilobytes of publishes fill it (the kernel
# doubles it and counts its own overhead).
SMALL_RECEIVE_BUFFER = 1024


@dataclasses.dataclass
class Connection:
    opened: float  # time.monotonic()
    protocol_level: Optional[int] = None
    publishes: List[str] = dataclasses.field(default_factory=list)  # topics, in order
    closed: Optional[float] = None


def _read_exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def _read_packet(sock):
    """(packet type, flags, body)."""
    first = _read_exactly(sock, 1)[0]
    length, shift = 0, 0
    while True:
        byte = _read_exactly(sock, 1)[0]
        length |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            break
    return first >> 4, first & 0x0F, _read_exactly(sock, length)


def _varint(body, at):
    value, shift, size = 0, 0, 0
    while True:
        byte = body[at + size]
        value |= (byte & 0x7F) << shift
        shift += 7
        size += 1
        if not byte & 0x80:
            return value, size


class FakeMqttBroker:
    def __init__(self, behaviour: str):
        assert behaviour in ("never_acknowledges", "stops_reading", "refuses_version_5", "closes_at_version_5")
        self.behaviour = behaviour
        self.connections: List[Connection] = []
        self._changed = threading.Condition()
        self._sockets = []
        self._stopping = False
        self._listener = socket.socket()
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if behaviour == "stops_reading":
            # Accepted sockets inherit it; set before listen() so that the
            # window offered in the handshake is small too.
            self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SMALL_RECEIVE_BUFFER)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(8)
        self.port = self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._accept, daemon=True)

    def url(self) -> str:
        return f"mqtt://127.0.0.1:{self.port}"

    def _accept(self):
        while True:
            try:
                sock, _ = self._listener.accept()
            except OSError:
                return
            with self._changed:
                if self._stopping:
                    sock.close()
                    return
                connection = Connection(opened=time.monotonic())
                self.connections.append(connection)
                self._sockets.append(sock)
                self._changed.notify_all()
            threading.Thread(target=self._serve, args=(sock, connection), daemon=True).start()

    def _serve(self, sock, connection):
        try:
            kind, _, body = _read_packet(sock)
            if kind != CONNECT:
                return
            level = body[6]  # after the protocol name "MQTT" and its length
            with self._changed:
                connection.protocol_level = level
                self._changed.notify_all()
            if level == 5 and self.behaviour == "refuses_version_5":
                sock.sendall(b"\x20\x02\x00\x01")
                return
            if level == 5 and self.behaviour == "closes_at_version_5":
                return
            sock.sendall(b"\x20\x03\x00\x00\x00" if level == 5 else b"\x20\x02\x00\x00")
            if self.behaviour == "stops_reading":
                while not self._stopping:
                    time.sleep(0.1)
                return
            while True:
                kind, flags, body = _read_packet(sock)
                if kind == PINGREQ:
                    sock.sendall(PINGRESP)
                elif kind == PUBLISH:
                    topic_length = int.from_bytes(body[:2], "big")
                    topic = body[2:2 + topic_length].decode()
                    with self._changed:
                        connection.publishes.append(topic)
                        self._changed.notify_all()
                    qos = (flags >> 1) & 3
                    if qos and self.behaviour != "never_acknowledges":
                        packet_id = body[2 + topic_length:4 + topic_length]
                        sock.sendall(bytes([PUBACK << 4, 2]) + packet_id)
                elif kind == SUBSCRIBE:
                    packet_id = body[:2]
                    at = 2
                    if level == 5:
                        length, size = _varint(body, at)
                        at += size + length
                    granted = b""
                    while at < len(body):
                        at += 2 + int.from_bytes(body[at:at + 2], "big") + 1
                        granted += b"\x01"
                    answer = packet_id + (b"\x00" if level == 5 else b"") + granted
                    sock.sendall(bytes([0x90, len(answer)]) + answer)
        except (ConnectionError, OSError, IndexError):
            pass
        finally:
            with self._changed:
                connection.closed = time.monotonic()
                self._changed.notify_all()
            sock.close()

    def drop_connections(self):
        """Closes every connection from the broker's side."""
        with self._changed:
            for sock in self._sockets:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def wait_for(self, done: Callable[[List[Connection]], bool], timeout: float = 10.0) -> bool:
        deadline = time.monotonic() + timeout
        with self._changed:
            while not done(self.connections):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._changed.wait(left)
            return True

    def start(self) -> "FakeMqttBroker":
        self._thread.start()
        return self

    def stop(self):
        with self._changed:
            self._stopping = True
        try:
            self._listener.shutdown(socket.SHUT_RDWR)  # wakes the accept()
        except OSError:
            pass
        self._listener.close()
        self.drop_connections()
        self._thread.join(timeout=5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
