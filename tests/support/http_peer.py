"""A scripted HTTP/1.1 server on 127.0.0.1 for tests, plain or over TLS.

Each request is recorded exactly as it arrived (request line, header lines in
order, body after de-chunking) and answered with the next scripted response;
the last response repeats once the script runs out. A response is a dict:

    status      int, default 200
    reason      text, default the standard phrase
    headers     [[name, value], ...] sent in this order
    body        text (sent as UTF-8) or body_hex: hex digits of raw bytes
    length      false to send no Content-Length (the body ends at close)
    action      "respond" (default), "reset_mid_body" (head plus half the body,
                then a TCP reset), "hangup_mid_headers" (half a status line,
                then close), "close" (close without answering), "raw" (the
                body bytes as the whole answer, no status line or headers,
                then close), "stall" (neither answer nor close until the
                peer stops: a server that took the request and hung),
                "endless_body" (the head, then body bytes without end:
                chunks when the headers say chunked, else plain bytes
                whatever the length announced; use "length": false with
                chunked)
    read_limit  with "stall": read only this many bytes of the request body,
                then stop reading, so that the client's sending stalls too
    parse_parts false: the form parts of the request are not read (parts is
                None); reading a large form delays the answer
    read_pace   bytes per second: the request body is read no faster, in
                tenths of that every 0.1 s (a slow link that still moves)

In-process use:

    with HttpPeer([{"status": 500, "body": "{}"}]) as peer:
        ... peer.url ... peer.requests[0]["headers"] ...

As a separate process (for C++ tests):

    /usr/bin/python3 http_peer.py --script responses.json --record out.jsonl [--tls DIR]

prints one JSON line {"port": N, "ca_pem": path-or-null} when it listens, then
appends one JSON line per request to the record file, with the body in
base64 under "body_b64". It serves until killed.
"""

import argparse
import base64
import http
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def _reason(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Unknown"


def _body_bytes(response):
    if "body_hex" in response:
        return bytes.fromhex(response["body_hex"])
    return response.get("body", "").encode("utf-8")


def _read_line(stream):
    line = stream.readline(65537)
    if not line:
        raise EOFError
    return line


def _read_paced(stream, length, pace):
    """Reads `length` bytes, at most pace / 10 of them every 0.1 s."""
    body = b""
    while len(body) < length:
        started = time.monotonic()
        chunk = stream.read(min(max(pace // 10, 1), length - len(body)))
        if not chunk:
            break
        body += chunk
        time.sleep(max(0.0, 0.1 - (time.monotonic() - started)))
    return body


def _read_request(stream, wfile, response):
    """Returns (request_line, [[name, value]...], body) or raises EOFError.
    `response` is the one this request will get: it may limit or pace the
    reading of the body."""
    request_line = _read_line(stream).decode("latin-1").rstrip("\r\n")
    headers = []
    while True:
        line = _read_line(stream).decode("latin-1")
        if line in ("\r\n", "\n"):
            break
        name, _, value = line.rstrip("\r\n").partition(":")
        headers.append([name, value.strip(" \t")])
    lower = {n.lower(): v for n, v in headers}
    if lower.get("expect", "").lower() == "100-continue":
        wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        wfile.flush()
    body = b""
    if "chunked" in lower.get("transfer-encoding", "").lower():
        while True:
            size = int(_read_line(stream).split(b";")[0].strip(), 16)
            if size == 0:
                while _read_line(stream) not in (b"\r\n", b"\n"):
                    pass
                break
            body += stream.read(size)
            _read_line(stream)
    elif "content-length" in lower:
        length = int(lower["content-length"])
        if response.get("action") == "stall" and "read_limit" in response:
            length = min(length, response["read_limit"])
        if "read_pace" in response:
            body = _read_paced(stream, length, response["read_pace"])
        else:
            body = stream.read(length)
    return request_line, headers, body


def form_parts(headers, body):
    """The parts of a multipart/form-data body, read by the email package."""
    from email.parser import BytesParser
    from email.policy import HTTP
    content_type = next((v for n, v in headers if n.lower() == "content-type"), "")
    if not content_type.lower().startswith("multipart/form-data"):
        return None
    message = BytesParser(policy=HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    parts = []
    for part in message.iter_parts():
        parts.append({
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "content_type": part.get_content_type(),
            "content": part.get_payload(decode=True),
        })
    return parts


def _reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class HttpPeer:
    def __init__(self, responses=None, tls_dir=None, on_request=None):
        self.responses = list(responses or [{"status": 200}])
        self.requests = []
        self.on_request = on_request
        self.ca_pem = None
        self._lock = threading.Lock()
        self._context = None
        if tls_dir is not None:
            from testca import make_ca
            ca = make_ca(tls_dir)
            self.ca_pem = ca.ca_pem
            self._context = ca.server_context()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(16)
        self.port = self._listener.getsockname()[1]
        scheme = "https" if tls_dir is not None else "http"
        self.url = f"{scheme}://127.0.0.1:{self.port}/"
        self._stopped = False
        self._stopping = threading.Event()  # releases stalled connections
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stopped = True
        self._stopping.set()
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()

    def _accept_loop(self):
        while not self._stopped:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _response_at(self, index):
        return self.responses[min(index, len(self.responses) - 1)]

    def _next_response(self):
        with self._lock:
            return self._response_at(len(self.requests) - 1)

    def _upcoming_response(self):
        with self._lock:
            return self._response_at(len(self.requests))

    def _serve(self, conn):
        conn.settimeout(30)
        try:
            if self._context is not None:
                conn = self._context.wrap_socket(conn, server_side=True)
            rfile = conn.makefile("rb")
            wfile = conn.makefile("wb")
            while True:
                upcoming = self._upcoming_response()
                try:
                    request_line, headers, body = _read_request(rfile, wfile, upcoming)
                except EOFError:
                    break
                # Reading a large form takes the email package a while, during
                # which no byte moves: a test of stall bounds can turn it off.
                parts = form_parts(headers, body) if upcoming.get("parse_parts", True) else None
                record = {"request_line": request_line, "headers": headers, "body": body, "parts": parts}
                with self._lock:
                    self.requests.append(record)
                if self.on_request:
                    self.on_request(record)
                if not self._answer(conn, wfile, self._next_response()):
                    return
        except (OSError, ssl.SSLError, ValueError):
            pass
        try:
            conn.close()
        except OSError:
            pass

    def _answer(self, conn, wfile, response):
        """Sends one response; False when the connection is finished."""
        action = response.get("action", "respond")
        if action == "stall":
            self._stopping.wait()
            conn.close()
            return False
        if action == "close":
            conn.close()
            return False
        if action == "reset":
            _reset(conn)
            return False
        if action == "raw":
            wfile.write(_body_bytes(response))
            wfile.flush()
            conn.close()
            return False
        if action == "hangup_mid_headers":
            wfile.write(b"HTTP/1.1 200 O")
            wfile.flush()
            conn.close()
            return False
        status = response.get("status", 200)
        body = _body_bytes(response)
        head = f"HTTP/1.1 {status} {response.get('reason', _reason(status))}\r\n"
        names = set()
        for name, value in response.get("headers", []):
            head += f"{name}: {value}\r\n"
            names.add(name.lower())
        keep_open = response.get("length", True)
        if keep_open and "content-length" not in names:
            head += f"Content-Length: {len(body)}\r\n"
        head += "\r\n"
        if action == "endless_body":
            piece = b"x" * 65536
            if "transfer-encoding" in names:
                piece = b"%x\r\n%s\r\n" % (len(piece), piece)
            try:
                wfile.write(head.encode("latin-1"))
                while not self._stopping.is_set():
                    wfile.write(piece)
                    wfile.flush()
            except OSError:
                pass
            conn.close()
            return False
        if action == "reset_mid_body":
            wfile.write(head.encode("latin-1") + body[: len(body) // 2])
            wfile.flush()
            _reset(conn)
            return False
        wfile.write(head.encode("latin-1") + body)
        wfile.flush()
        if not keep_open:
            conn.close()
            return False
        return True


def free_port():
    """A local port with nothing listening on it (for refused connections)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def _main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True, help="JSON file: list of responses")
    parser.add_argument("--record", required=True, help="JSON-lines file of requests")
    parser.add_argument("--tls", help="directory for a fresh test CA; serve TLS")
    args = parser.parse_args()
    with open(args.script, encoding="utf-8") as f:
        responses = json.load(f)
    record_file = open(args.record, "a", encoding="utf-8")

    def write_record(record):
        line = {
            "request_line": record["request_line"],
            "headers": record["headers"],
            "body_b64": base64.b64encode(record["body"]).decode("ascii"),
        }
        if record["parts"] is not None:
            line["parts"] = [
                {"name": p["name"], "filename": p["filename"], "content_type": p["content_type"],
                 "content_b64": base64.b64encode(p["content"]).decode("ascii")}
                for p in record["parts"]]
        record_file.write(json.dumps(line) + "\n")
        record_file.flush()

    peer = HttpPeer(responses, tls_dir=args.tls, on_request=write_record).start()
    print(json.dumps({"port": peer.port, "ca_pem": peer.ca_pem}), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    _main()
