"""A small file server for the publisher's tests, on 127.0.0.1.

It takes multipart POSTs and records what it got, parsing the form with
Python's email package (an implementation independent of ours). Each
request is answered with the next status of a script (200 once the script
runs out), a refusal with an optional Retry-After. It answers
"Expect: 100-continue" with "100 Continue", as http.server does. It can also answer every request with a redirect to itself
(redirect_loop=<status>), serve over TLS, or call back on each upload
before answering (on_upload), to change the scene mid-run.
"""

import email.parser
import email.policy
import http.server
import threading
import urllib.parse
from dataclasses import dataclass, field


@dataclass
class Part:
    name: str
    filename: str
    content_type: str
    data: bytes


@dataclass
class Upload:
    path: str          # the path as requested, without the query
    query: str         # raw query text
    headers: dict
    parts: list = field(default_factory=list)
    body_length: int = 0


def parse_form(content_type: str, body: bytes) -> list:
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    if not message.is_multipart():
        raise ValueError(f"not a multipart body: {content_type}")
    parts = []
    for part in message.iter_parts():
        parts.append(Part(name=part.get_param("name", header="content-disposition"),
                          filename=part.get_filename(),
                          content_type=part.get_content_type(),
                          data=part.get_payload(decode=True)))
    return parts


class UploadServer:
    def __init__(self, statuses=(), body=b'{"ok":true}',
                 content_type="application/json", tls_context=None,
                 redirect_loop=None, on_upload=None, retry_after=None):
        self.statuses = list(statuses)
        self.retry_after = retry_after  # Retry-After of every refusal
        self.on_upload = on_upload  # called with each Upload before the answer
        self.body = body
        self.content_type = content_type
        self.redirect_loop = redirect_loop
        self.uploads = []
        self.requests = 0  # of any method
        self.lock = threading.Lock()
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self.httpd.daemon_threads = True
        self.scheme = "http"
        if tls_context is not None:
            self.httpd.socket = tls_context.wrap_socket(self.httpd.socket, server_side=True)
            self.scheme = "https"
        # A short poll interval keeps shutdown() quick.
        self.thread = threading.Thread(target=self.httpd.serve_forever, args=(0.05,), daemon=True)

    @property
    def port(self):
        return self.httpd.server_address[1]

    def url(self, host="127.0.0.1"):
        return f"{self.scheme}://{host}:{self.port}"

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()

    def _next_status(self):
        with self.lock:
            return self.statuses.pop(0) if self.statuses else 200

    def _handler(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _read_body(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                return body, len(body)

            def _send(self, status, body=b"", headers=()):
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def _count(self):
                with server.lock:
                    server.requests += 1

            def do_GET(self):
                # Only redirected requests come here (302 and 303 turn a
                # POST into a GET).
                self._count()
                if server.redirect_loop:
                    self._send(server.redirect_loop, headers=[("Location", self.path)])
                else:
                    self._send(405)

            def do_POST(self):
                self._count()
                body, length = self._read_body()
                # The target as sent: self.path has leading slashes squashed.
                target = self.requestline.split(" ")[1]
                path, _, query = target.partition("?")
                upload = Upload(path=path, query=query, headers=dict(self.headers),
                                body_length=length)
                upload.parts = parse_form(self.headers.get("Content-Type", ""), body)
                with server.lock:
                    server.uploads.append(upload)
                if server.on_upload:
                    server.on_upload(upload)
                if server.redirect_loop:
                    self._send(server.redirect_loop, headers=[("Location", self.path)])
                    return
                status = server._next_status()
                ok = 200 <= status <= 299
                headers = [("Content-Type", server.content_type)]
                if not ok and server.retry_after is not None:
                    headers.append(("Retry-After", server.retry_after))
                self._send(status, server.body if ok else b"refused", headers)

        return Handler


def query_value(query: str, key: str):
    return urllib.parse.parse_qs(query, keep_blank_values=True).get(key)

