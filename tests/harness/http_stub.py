#!/usr/bin/python3
"""A scripted HTTP server (for the account-service client): canned answers by method and path.

--routes is a JSON file {"routes": [{"method": "POST", "path": "/x", "answers": [{"status": 200,
"headers": {...}, "body": "...", "delay_ms": 0}, ...]}]}; a route's answers are given in turn and the
last one repeats. Anything else gets 404. Every request is appended to DIR/requests.jsonl as
{"method", "path", "headers", "body"} (body text with one character a byte). --tls serves HTTPS.
"""
import argparse
import json
import os
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import harness_common as hc


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--routes", required=True)
    p.add_argument("--tls", action="store_true")
    p.add_argument("--ca-dir")
    p.add_argument("--remove-dir", action="store_true")
    args = p.parse_args()
    d = os.path.abspath(args.dir)
    os.makedirs(d, exist_ok=True)
    hc.watch_parent()
    if args.remove_dir:
        hc.on_exit(lambda: hc.remove_tree(d))
    with open(args.routes) as f:
        routes = json.load(f)["routes"]
    served = {}
    lock = threading.Lock()
    log = open(os.path.join(d, "requests.jsonl"), "a", buffering=1)

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def answer(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            path = self.path
            with lock:
                log.write(json.dumps({"method": self.command, "path": path,
                                      "headers": {k.lower(): v for k, v in self.headers.items()},
                                      "body": body.decode("latin-1")}) + "\n")
                route = next((i for i, r in enumerate(routes)
                              if r.get("method", "GET") == self.command and r["path"] == path), None)
                if route is None:
                    reply = {"status": 404, "body": "not found"}
                else:
                    answers = routes[route]["answers"]
                    n = served.get(route, 0)
                    served[route] = n + 1
                    reply = answers[min(n, len(answers) - 1)]
            if reply.get("delay_ms"):
                time.sleep(reply["delay_ms"] / 1000)
            data = reply.get("body", "").encode("latin-1")
            self.send_response(reply.get("status", 200))
            headers = {"Content-Type": "application/json", **reply.get("headers", {})}
            for k, v in headers.items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = answer

    server = ThreadingHTTPServer((args.address, 0), Handler)
    server.daemon_threads = True
    if args.tls:
        paths = hc.tls_paths(args.ca_dir, d)
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(paths["server"], paths["server-key"])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    scheme = "https" if args.tls else "http"
    hc.ready({"host": args.address, "port": port, "url": f"{scheme}://{args.address}:{port}", "dir": d})
    server.serve_forever()


if __name__ == "__main__":
    main()
