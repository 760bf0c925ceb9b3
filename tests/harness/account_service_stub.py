#!/usr/bin/python3
"""The account service on loopback: HTTP and HTTPS listeners answering from a script, and a CONNECT proxy.

The test writes DIR/answers.json ({"routes": {"METHOD /path": [reply, ...]}}); it is read again for every
request, so a test can change it between requests. Each request of a route takes the next reply of its
list, the last one repeating. A reply: {"status", "reason", "headers": [[name, value]], "body" (bytes as
latin-1 text), "delay" (seconds to wait before answering), "stall" (never answer), "stall_body" (send the
head, then nothing), "raw" (exact bytes to send, then close)}. A route without replies gets 404.

Every request is recorded in DIR/requests.jsonl before it is answered: method, target, path, query,
headers, body and the raw bytes (latin-1 text), listener ("http" or "https") and connection number.
The proxy records each CONNECT in DIR/proxy.jsonl and tunnels only to loopback targets.
"""
import json
import os
import socket
import ssl
import sys
import threading
import time
from http import HTTPStatus

import harness_common as hc

MAX_HEAD = 64 * 1024


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.count = 0
        self.conns = 0
        self.taken = {}

    def next_conn(self):
        with self.lock:
            n = self.conns
            self.conns += 1
            return n

    def write(self, name, record):
        with self.lock:
            with open(os.path.join(self.folder, name), "a") as f:
                f.write(json.dumps(record) + "\n")

    def request(self, record):
        with self.lock:
            record["n"] = self.count
            self.count += 1
            with open(os.path.join(self.folder, "requests.jsonl"), "a") as f:
                f.write(json.dumps(record) + "\n")

    def reply_for(self, route):
        try:
            with open(os.path.join(self.folder, "answers.json")) as f:
                routes = json.load(f).get("routes", {})
        except (OSError, ValueError):
            routes = {}
        replies = routes.get(route) or []
        with self.lock:
            k = self.taken.get(route, 0)
            self.taken[route] = k + 1
        if not replies:
            return {"status": 404, "body": ""}
        return replies[min(k, len(replies) - 1)]


def read_request(sock, buf):
    """One request from the stream: (head bytes, body bytes, rest) or None at end of stream."""
    while b"\r\n\r\n" not in buf:
        if len(buf) > MAX_HEAD:
            return None
        chunk = sock.recv(65536)
        if not chunk:
            return None
        buf += chunk
    head, rest = buf.split(b"\r\n\r\n", 1)
    head += b"\r\n\r\n"
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or b"0")
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        rest += chunk
    return head, rest[:length], rest[length:]


def parse_head(head):
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = (lines[0].split(" ", 2) + ["", ""])[:3]
    headers = []
    for line in lines[1:]:
        if not line:
            continue
        name, _, value = line.partition(":")
        headers.append([name, value.strip()])
    path, _, query = target.partition("?")
    return method, target, path, query, headers


def reply_bytes(reply):
    if "raw" in reply:
        return reply["raw"].encode("latin-1")
    status = int(reply.get("status", 200))
    try:
        phrase = HTTPStatus(status).phrase
    except ValueError:
        phrase = "Whatever"
    reason = reply.get("reason", phrase)
    body = reply.get("body", "").encode("latin-1")
    headers = [list(h) for h in reply.get("headers", [])]
    names = {h[0].lower() for h in headers}
    if "content-length" not in names and status not in (204, 304) and status >= 200:
        headers.append(["Content-Length", str(len(body))])
    head = f"HTTP/1.1 {status} {reason}\r\n" + "".join(f"{n}: {v}\r\n" for n, v in headers) + "\r\n"
    return head.encode("latin-1"), body


def serve_connection(sock, rec, listener):
    conn = rec.next_conn()
    buf = b""
    try:
        while True:
            got = read_request(sock, buf)
            if got is None:
                return
            head, body, buf = got
            method, target, path, query, headers = parse_head(head)
            rec.request({"method": method, "target": target, "path": path, "query": query,
                         "headers": headers, "body": body.decode("latin-1"),
                         "raw": (head + body).decode("latin-1"), "listener": listener, "conn": conn})
            reply = rec.reply_for(f"{method} {path}")
            if reply.get("delay"):
                time.sleep(float(reply["delay"]))
            if reply.get("stall"):
                hold(sock)
                return
            out = reply_bytes(reply)
            if isinstance(out, bytes):
                sock.sendall(out)  # raw replies end with the connection
                return
            head_out, body_out = out
            sock.sendall(head_out)
            if reply.get("stall_body"):
                hold(sock)
                return
            sock.sendall(body_out)
    except (OSError, ssl.SSLError) as e:
        rec.write("events.jsonl", {"conn": conn, "event": "error", "text": str(e)})
    finally:
        try:
            sock.close()
        except OSError:
            pass


def hold(sock):
    """Keeps the connection open without answering until the client goes away."""
    try:
        while sock.recv(65536):
            pass
    except (OSError, ssl.SSLError):
        pass


def listen(address):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, 0))
    s.listen(64)
    return s


def accept_loop(server, handle):
    while True:
        try:
            sock, _ = server.accept()
        except OSError:
            return
        threading.Thread(target=handle, args=(sock,), daemon=True).start()


def tls_handler(context, rec):
    def handle(sock):
        sock.settimeout(10)
        try:
            tls = context.wrap_socket(sock, server_side=True)
        except (OSError, ssl.SSLError) as e:
            rec.write("events.jsonl", {"event": "handshake failed", "text": str(e)})
            sock.close()
            return
        tls.settimeout(None)
        serve_connection(tls, rec, "https")
    return handle


def pipe(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def proxy_handler(rec):
    def handle(sock):
        try:
            got = read_request(sock, b"")
            if got is None:
                sock.close()
                return
            head, _, rest = got
            method, target, _, _, headers = parse_head(head)
            rec.write("proxy.jsonl", {"method": method, "target": target, "headers": headers})
            host, _, port = target.rpartition(":")
            if method != "CONNECT" or host.strip("[]") not in ("127.0.0.1", "localhost", "::1"):
                sock.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                sock.close()
                return
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=5)
            upstream.settimeout(None)
            sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
            threading.Thread(target=pipe, args=(upstream, sock), daemon=True).start()
            pipe(sock, upstream)
        except (OSError, ValueError) as e:
            rec.write("events.jsonl", {"event": "proxy error", "text": str(e)})
            sock.close()
    return handle


def main():
    p = hc.service_parser()
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--ca-dir")
    args = hc.start_service(p)

    rec = Recorder(args.dir)
    paths = hc.tls_paths(args.ca_dir, args.dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(paths["server"], paths["server-key"])

    plain, secure, proxy = listen(args.address), listen(args.address), listen(args.address)
    for server, handle in ((plain, lambda s: serve_connection(s, rec, "http")),
                           (secure, tls_handler(context, rec)),
                           (proxy, proxy_handler(rec))):
        threading.Thread(target=accept_loop, args=(server, handle), daemon=True).start()
    hc.ready({"host": args.address, "port": plain.getsockname()[1], "tls_port": secure.getsockname()[1],
              "proxy_port": proxy.getsockname()[1], "dir": args.dir, "ca": paths["ca"]})
    hc.wait_forever()


if __name__ == "__main__":
    main()
