"""A scriptable live-feed stand-in: a TLS WebSocket server on 127.0.0.1.

Each incoming connection plays one script, a list of steps; the n-th
connection plays scripts[n], and the last script repeats for any later ones.
Steps are tuples (lists in the JSON form of the command line):

    ("refuse", 403)            answer the opening handshake with this status
                               instead of 101 (only as the first step)
    ("await_messages", n)      wait until the client has sent n messages
    ("text", "...")            a text message
    ("raw_text", b"...")       a text frame with these exact bytes (may be
                               invalid UTF-8)
    ("binary", b"...")         a binary message
    ("binary_size", n)         a binary message of n bytes (0x2a each)
    ("binary_fragments", [b"..", b".."])  one binary message in several frames
    ("ping", b"...")           a ping; the matching pong is counted
    ("pong", b"...")           an unsolicited pong
    ("close", 1000, "bye")     the closing handshake, then the server hangs up
    ("close_abruptly", 1000)   a close frame, then a hang-up without waiting
                               for the answer and without TLS close_notify
    ("drop",)                  a TCP hang-up with no close frame and no TLS
                               close_notify
    ("sleep", 0.5)             a pause, in seconds

After its last step a connection stays open until the client leaves.

For every connection the server records the SNI name, the request path,
the handshake request headers as received (order and spelling kept), the
messages the client sent, the pongs it answered and when it was opened.

In Python:

    with FeedServer(ca.server_context(), [[("await_messages", 1), ("drop",)]]) as server:
        ... point the client at 127.0.0.1:server.port ...
        server.wait_for(lambda conns: len(conns) >= 2, timeout=10)

From the shell (bytes as hex strings in JSON):

    feed_server.py --cert cert.pem --key key.pem \\
        --script '[[["await_messages", 1], ["binary", "1f8b08"]]]'

prints "listening on PORT" and then one JSON line per recorded connection
when the connection ends.
"""

import argparse
import asyncio
import dataclasses
import http
import json
import ssl
import sys
import threading
import time
from typing import Callable, List, Optional, Sequence, Tuple

import websockets
import websockets.legacy.server
from websockets.frames import OP_CLOSE, OP_TEXT, Close

_BYTES_STEPS = ("raw_text", "binary", "ping", "pong")


@dataclasses.dataclass
class ConnectionRecord:
    index: int
    opened_at: float                      # time.monotonic() at the opening handshake
    sni: Optional[str] = None
    path: Optional[str] = None
    request_headers: List[Tuple[str, str]] = dataclasses.field(default_factory=list)
    status: int = 101
    messages: List[Tuple[str, object]] = dataclasses.field(default_factory=list)  # ("text", str) / ("binary", bytes)
    pongs: int = 0
    closed: bool = False

    def header_names(self) -> List[str]:
        return [name.lower() for name, _ in self.request_headers]

    def headers_named(self, name: str) -> List[str]:
        return [value for n, value in self.request_headers if n.lower() == name.lower()]


class FeedServer:
    def __init__(self, ssl_context: ssl.SSLContext, scripts: Sequence[Sequence[tuple]],
                 host: str = "127.0.0.1", port: int = 0):
        if not scripts:
            raise ValueError("at least one script is needed")
        self._ssl = ssl_context
        self._scripts = [list(s) for s in scripts]
        self._host, self._port = host, port
        self._records: List[ConnectionRecord] = []
        self._changed = threading.Condition()
        self._loop: Optional[asyncio.AbstractEventLoop] = None
        self._thread: Optional[threading.Thread] = None
        self._server = None
        self.port: Optional[int] = None
        self.on_connection_end: Optional[Callable[[ConnectionRecord], None]] = None

    # -- life cycle ---------------------------------------------------------

    def start(self) -> "FeedServer":
        # The SNI name is only visible during the TLS handshake; keep it on
        # the SSL object, where the connection's transport finds it later.
        def remember_sni(ssl_object, server_name, _context):
            ssl_object.feed_sni = server_name
        self._ssl.sni_callback = remember_sni

        self._loop = asyncio.new_event_loop()
        started = threading.Event()

        def run():
            asyncio.set_event_loop(self._loop)
            self._server = self._loop.run_until_complete(websockets.serve(
                self._play, self._host, self._port, ssl=self._ssl, compression=None,
                ping_interval=None, max_size=None, create_protocol=self._protocol_class()))
            self.port = self._server.sockets[0].getsockname()[1]
            started.set()
            self._loop.run_forever()
            self._loop.close()

        self._thread = threading.Thread(target=run, daemon=True)
        self._thread.start()
        if not started.wait(10):
            raise RuntimeError("feed server did not start")
        return self

    def stop(self):
        if self._loop is None:
            return

        async def shut():
            for ws in list(self._server.websockets):
                # A transport the client already closed has no TLS layer
                # left to abort.
                if not ws.transport.is_closing():
                    ws.transport.abort()
            # Only the listening socket: websockets' own close() would try a
            # closing handshake on connections that are already gone.
            self._server.server.close()
            others = [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]
            for task in others:
                task.cancel()
            await asyncio.gather(*others, return_exceptions=True)

        asyncio.run_coroutine_threadsafe(shut(), self._loop).result(10)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(10)
        self._loop = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- what was seen ------------------------------------------------------

    @property
    def connections(self) -> List[ConnectionRecord]:
        with self._changed:
            return [dataclasses.replace(r, request_headers=list(r.request_headers),
                                        messages=list(r.messages)) for r in self._records]

    def wait_for(self, predicate: Callable[[List[ConnectionRecord]], bool], timeout: float) -> bool:
        deadline = time.monotonic() + timeout
        with self._changed:
            while not predicate(self._records):
                left = deadline - time.monotonic()
                if left <= 0 or not self._changed.wait(left):
                    return predicate(self._records)
            return True

    def _update(self, change):
        with self._changed:
            change()
            self._changed.notify_all()

    # -- serving ------------------------------------------------------------

    def _script_for(self, index: int) -> list:
        return self._scripts[min(index, len(self._scripts) - 1)]

    def _protocol_class(self):
        server = self

        class Protocol(websockets.legacy.server.WebSocketServerProtocol):
            async def process_request(self, path, request_headers):
                ssl_object = self.transport.get_extra_info("ssl_object")
                record = ConnectionRecord(index=-1, opened_at=time.monotonic(),
                                          sni=getattr(ssl_object, "feed_sni", None), path=path,
                                          request_headers=list(request_headers.raw_items()))

                def add():
                    record.index = len(server._records)
                    server._records.append(record)
                server._update(add)
                self.feed_record = record
                self.feed_script = server._script_for(record.index)
                if self.feed_script and self.feed_script[0][0] == "refuse":
                    record.status = self.feed_script[0][1]
                    record.closed = True
                    server._ended(record)
                    return http.HTTPStatus(record.status), [], b"refused by the test feed\n"
                return None

        return Protocol

    def _ended(self, record):
        self._update(lambda: setattr(record, "closed", True))
        if self.on_connection_end:
            self.on_connection_end(record)

    async def _play(self, ws, *_):
        record, script = ws.feed_record, ws.feed_script
        received = asyncio.Condition()

        async def read_all():
            try:
                async for message in ws:
                    kind = "text" if isinstance(message, str) else "binary"
                    self._update(lambda: record.messages.append((kind, message)))
                    async with received:
                        received.notify_all()
            except websockets.ConnectionClosed:
                pass
            async with received:
                received.notify_all()

        async def count_pong(waiter):
            try:
                await waiter
            except websockets.ConnectionClosed:
                return
            self._update(lambda: setattr(record, "pongs", record.pongs + 1))

        reader = asyncio.create_task(read_all())
        try:
            for step in script:
                await self._step(ws, record, step, received, count_pong)
            await ws.wait_closed()
        except websockets.ConnectionClosed:
            pass
        finally:
            await asyncio.wait([reader], timeout=5)
            self._ended(record)

    async def _step(self, ws, record, step, received, count_pong):
        kind, args = step[0], step[1:]
        if kind == "await_messages":
            async with received:
                await received.wait_for(lambda: len(record.messages) >= args[0] or ws.closed)
        elif kind == "text":
            await ws.send(args[0])
        elif kind == "raw_text":
            await ws.write_frame(True, OP_TEXT, bytes(args[0]))
        elif kind == "binary":
            await ws.send(bytes(args[0]))
        elif kind == "binary_size":
            await ws.send(b"\x2a" * args[0])
        elif kind == "binary_fragments":
            await ws.send([bytes(part) for part in args[0]])
        elif kind == "pong":
            await ws.pong(bytes(args[0]) if args else b"")
        elif kind == "ping":
            waiter = await ws.ping(bytes(args[0]) if args and args[0] else None)
            asyncio.create_task(count_pong(waiter))
        elif kind == "close":
            await ws.close(*args)
        elif kind == "close_abruptly":
            # The client's answer stays unread, so nothing here replies to it.
            ws.transport.pause_reading()
            code = args[0] if args else 1000
            await ws.write_frame(True, OP_CLOSE, Close(code, "").serialize())
            await asyncio.sleep(0.3)
            ws.transport.abort()
        elif kind == "drop":
            ws.transport.abort()
        elif kind == "sleep":
            await asyncio.sleep(args[0])
        else:
            raise ValueError(f"unknown feed script step {kind!r}")


def _steps_from_json(scripts):
    out = []
    for script in scripts:
        steps = []
        for step in script:
            kind, *args = step
            if kind in _BYTES_STEPS and args:
                args[0] = bytes.fromhex(args[0])
            elif kind == "binary_fragments":
                args[0] = [bytes.fromhex(part) for part in args[0]]
            steps.append((kind, *args))
        out.append(steps)
    return out


def _record_json(record: ConnectionRecord) -> str:
    def plain(value):
        return value.hex() if isinstance(value, bytes) else value
    return json.dumps({"index": record.index, "sni": record.sni, "path": record.path,
                       "status": record.status, "request_headers": record.request_headers,
                       "messages": [[k, plain(v)] for k, v in record.messages], "pongs": record.pongs})


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cert", required=True, help="server certificate chain (PEM)")
    parser.add_argument("--key", required=True, help="server private key (PEM)")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--script", default='[[["await_messages", 1]]]',
                        help="JSON list of scripts, one per connection, the last repeating")
    options = parser.parse_args(argv)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server = FeedServer(context, _steps_from_json(json.loads(options.script)), port=options.port)
    server.on_connection_end = lambda record: print(_record_json(record), flush=True)
    with server:
        print(f"listening on {server.port}", flush=True)
        try:
            threading.Event().wait()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    sys.exit(main())
