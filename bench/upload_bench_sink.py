#!/usr/bin/python3
"""A bare HTTP/1.1 sink for the upload benchmark: reads each request body into
one reused buffer and answers 200, so that the server costs as little as
possible next to the clients being compared. Prints its port, serves until
killed. Handles Content-Length bodies and "Expect: 100-continue" only."""

import socket
import threading

BUFFER_SIZE = 1 << 20


def serve_connection(conn):
    buffer = bytearray(BUFFER_SIZE)
    view = memoryview(buffer)
    pending = b""
    with conn:
        while True:
            while b"\r\n\r\n" not in pending:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                pending += chunk
            head, _, pending = pending.partition(b"\r\n\r\n")
            headers = {}
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                headers[name.strip().lower()] = value.strip()
            if headers.get(b"expect", b"").lower() == b"100-continue":
                conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            left = int(headers.get(b"content-length", b"0")) - len(pending)
            pending = b""
            while left > 0:
                got = conn.recv_into(view, min(left, BUFFER_SIZE))
                if got == 0:
                    return
                left -= got
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                         b"Content-Length: 2\r\n\r\nok")


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve_connection, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
