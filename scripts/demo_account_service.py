#!/usr/bin/env python3
"""A stand-in for the account service on loopback, for `make demo`: every address resolves to the demo
servers given on the command line; usage events are accepted; there are no announcements.
Prints {"port": N} once it listens; stops when its standard input closes."""
import argparse
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--imap-port", type=int, required=True)
    p.add_argument("--smtp-port", type=int, required=True)
    args = p.parse_args()
    resolve = {
        "status": "accepted",
        "provider": {"id": "demo", "name": "Demo mail"},
        "imap": {"host": "127.0.0.1", "port": args.imap_port, "security": "plain"},
        "smtp": {"host": "127.0.0.1", "port": args.smtp_port, "security": "plain"},
    }

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass  # request bodies carry addresses

        def reply(self, status, body=None):
            data = b"" if body is None else json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length") or 0))
            if self.path == "/api/v1/resolve":
                self.reply(200, resolve)
            elif self.path == "/api/v1/events":
                self.reply(204)
            else:
                self.reply(404, {"error": "not found"})

        def do_GET(self):
            if self.path.split("?")[0] == "/api/v1/announcements":
                self.reply(200, [])
            else:
                self.reply(404, {"error": "not found"})

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
