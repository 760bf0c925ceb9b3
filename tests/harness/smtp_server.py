#!/usr/bin/python3
"""An SMTP submission server (aiosmtpd): STARTTLS port and implicit-TLS port, AUTH PLAIN/LOGIN, SIZE.

Each accepted message is written to DIR/spool/<n>.eml with DIR/spool/<n>.json beside it
({"mail_from", "rcpt_to", "auth_user", "tls"}); the .json appears last.
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

import harness_common as hc


class Spool:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.lock = threading.Lock()
        self.count = 0

    def save(self, envelope, session, implicit_tls):
        with self.lock:
            n = self.count
            self.count += 1
        base = os.path.join(self.folder, f"{n:05d}")
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        meta = {"mail_from": envelope.mail_from, "rcpt_to": envelope.rcpt_tos,
                "auth_user": session.auth_data.decode() if isinstance(session.auth_data, bytes)
                else session.auth_data,
                "tls": implicit_tls or session.ssl is not None}
        with open(base + ".json.tmp", "w") as f:
            json.dump(meta, f)
        os.rename(base + ".json.tmp", base + ".json")


class Handler:
    def __init__(self, spool, implicit_tls):
        self.spool, self.implicit_tls = spool, implicit_tls

    async def handle_DATA(self, server, session, envelope):
        self.spool.save(envelope, session, self.implicit_tls)
        return "250 OK queued"


def authenticator(users):
    def check(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        user, password = auth_data.login.decode(), auth_data.password.decode()
        if users.get(user) == password:
            return AuthResult(success=True, auth_data=user)
        return AuthResult(success=False, handled=False)
    return check


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--ca-dir")
    p.add_argument("--user", action="append", default=[], help="name:password")
    p.add_argument("--size-limit", type=int, default=10 << 20)
    p.add_argument("--no-require-starttls", action="store_true")
    p.add_argument("--remove-dir", action="store_true")
    args = p.parse_args()
    d = os.path.abspath(args.dir)
    os.makedirs(d, exist_ok=True)
    hc.watch_parent()
    if args.remove_dir:
        hc.on_exit(lambda: hc.remove_tree(d))
    # implicit TLS is TLS too, though aiosmtpd only counts STARTTLS
    warnings.filterwarnings("ignore", message="Requiring AUTH while not requiring TLS")
    users = dict(u.split(":", 1) for u in args.user)
    paths = hc.tls_paths(args.ca_dir, d)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(paths["server"], paths["server-key"])
    spool = Spool(os.path.join(d, "spool"))
    common = dict(authenticator=authenticator(users), auth_required=True, data_size_limit=args.size_limit,
                  enable_SMTPUTF8=True, decode_data=False, hostname=args.address,
                  server_hostname="velomir-harness")
    for attempt in range(6):
        port, tls_port = hc.free_ports(args.address, 2)
        plain = Controller(Handler(spool, False), port=port, tls_context=context,
                           require_starttls=not args.no_require_starttls, auth_require_tls=True, **common)
        implicit = Controller(Handler(spool, True), port=tls_port, ssl_context=context,
                              auth_require_tls=False, **common)
        try:
            plain.start()
            hc.on_exit(plain.stop)
            implicit.start()
            hc.on_exit(implicit.stop)
            break
        except Exception as e:  # a port taken meanwhile
            for c in (plain, implicit):
                try:
                    c.stop()
                except Exception:
                    pass
            if attempt == 5:
                sys.stderr.write(f"cannot start: {e}\n")
                hc.shutdown(1)
    hc.ready({"host": args.address, "port": port, "tls_port": tls_port, "spool": spool.folder, "dir": d})
    hc.wait_forever()


if __name__ == "__main__":
    main()
