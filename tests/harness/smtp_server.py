#!/usr/bin/python3
"""An SMTP submission server (aiosmtpd): STARTTLS port, implicit-TLS port and a silent port.

Each accepted message is written to DIR/spool/<n>.eml (as received, dot-stuffing undone), <n>.wire
(the DATA bytes exactly as they came, final "." included) and <n>.json beside them ({"mail_from",
"rcpt_to", "mail_options", "auth_user", "tls"}); the .json appears last. Every connection also leaves a
transcript DIR/sessions/<n>.log: one line per client line ("C: ...", AUTH lines included, DATA lines
left out) and per server line ("S: ...").

Variants: --size on|off|after-auth, --no-8bitmime, --no-smtputf8, --auth-mechanisms LOGIN,
--plain-auth (AUTH without TLS on the plain port), --no-starttls, --no-auth, --fail STEP=CODE TEXT
(STEP: ehlo, starttls, auth, mail, rcpt, data, dot), --stall STEP (ehlo, dot: the reply never comes).
"""
import asyncio
import itertools
import json
import os
import socket
import ssl
import sys
import threading
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword

import harness_common as hc


class Spool:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.lock = threading.Lock()
        self.count = 0

    def save(self, envelope, session, implicit_tls, wire):
        with self.lock:
            n = self.count
            self.count += 1
        base = os.path.join(self.folder, f"{n:05d}")
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        with open(base + ".wire", "wb") as f:
            f.write(wire)
        meta = {"mail_from": envelope.mail_from, "rcpt_to": envelope.rcpt_tos,
                "mail_options": envelope.mail_options,
                "auth_user": session.auth_data.decode() if isinstance(session.auth_data, bytes)
                else session.auth_data,
                "tls": implicit_tls or session.ssl is not None}
        with open(base + ".json.tmp", "w") as f:
            json.dump(meta, f)
        os.rename(base + ".json.tmp", base + ".json")


class Sessions:
    """Numbers connections and keeps one transcript file for each."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.counter = itertools.count()
        self.lock = threading.Lock()
        self.active = False  # the controllers' own start-up probes are not recorded

    def open(self):
        with self.lock:
            n = next(self.counter)
        return open(os.path.join(self.folder, f"{n:05d}.log"), "w", buffering=1, encoding="utf-8",
                    errors="surrogateescape")


class Options:
    def __init__(self, args):
        self.size = args.size
        self.no_8bitmime = args.no_8bitmime
        self.fail = {}
        for f in args.fail:
            step, _, reply = f.partition("=")
            self.fail[step] = reply
        self.stall = set(args.stall)


class RecordingSMTP(SMTP):
    """Writes a transcript, and fails or stalls at the chosen steps."""

    def __init__(self, handler, *, sessions, options, **kwargs):
        self._sessions, self._options = sessions, options
        self._log = None
        self._recording = False
        self._in_data = False
        self.raw_data = bytearray()
        super().__init__(handler, **kwargs)

    def _record(self, who, line):
        if not self._recording:
            return
        if self._log is None:
            self._log = self._sessions.open()
        if isinstance(line, bytes):
            line = line.decode("utf-8", "surrogateescape")
        self._log.write(f"{who}: {line.rstrip(chr(13) + chr(10))}\n")

    def _client_connected_cb(self, reader, writer):
        super()._client_connected_cb(reader, writer)
        self._recording = self._sessions.active
        owner = self

        def wrap(method):
            async def recorded(*a, **kw):
                line = await method(*a, **kw)
                if owner._in_data:
                    owner.raw_data += line
                    if line == b".\r\n":
                        owner._in_data = False
                else:
                    owner._record("C", line)
                return line
            return recorded
        reader.readuntil = wrap(reader.readuntil)
        reader.readline = wrap(reader.readline)

    async def push(self, status):
        text = status.decode("utf-8", "surrogateescape") if isinstance(status, bytes) else status
        self._record("S", text)
        if text.startswith("354"):
            self._in_data = True
            self.raw_data = bytearray()
        await super().push(status)

    def connection_lost(self, error):
        super().connection_lost(error)
        if self._log is not None:
            self._record("-", "closed")
            self._log.close()

    async def smtp_STARTTLS(self, arg):
        if "starttls" in self._options.fail:
            return await self.push(self._options.fail["starttls"])
        return await super().smtp_STARTTLS(arg)

    async def smtp_MAIL(self, arg):
        # A relaying peer names the submitter with AUTH= (RFC 4954 5), which aiosmtpd 1.4 refuses
        # as unknown; the parameter is informational, so it is dropped (the transcript keeps it).
        if arg:
            arg = " ".join(p for p in arg.split(" ") if not p.upper().startswith("AUTH="))
        return await super().smtp_MAIL(arg)

    async def smtp_DATA(self, arg):
        if "data" in self._options.fail and self.envelope.rcpt_tos:
            return await self.push(self._options.fail["data"])
        return await super().smtp_DATA(arg)


class Handler:
    def __init__(self, spool, implicit_tls, options):
        self.spool, self.implicit_tls, self.options = spool, implicit_tls, options

    async def _stall(self, step):
        if step in self.options.stall:
            await asyncio.sleep(3600)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        await self._stall("ehlo")
        if "ehlo" in self.options.fail:
            return [self.options.fail["ehlo"]]
        session.host_name = hostname
        out = []
        for r in responses:
            keyword = r[4:].split(" ")[0].upper()
            if keyword == "SIZE" and (self.options.size == "off" or
                                      (self.options.size == "after-auth" and not session.authenticated)):
                continue
            if keyword == "8BITMIME" and self.options.no_8bitmime:
                continue
            out.append(r)
        # the last line must be the one without a hyphen
        if out:
            out[-1] = out[-1][:3] + " " + out[-1][4:]
            out[:-1] = [r[:3] + "-" + r[4:] for r in out[:-1]]
        return out

    async def handle_AUTH(self, server, session, envelope, args):
        if "auth" in self.options.fail:
            return self.options.fail["auth"]
        return MISSING

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if "mail" in self.options.fail:
            return self.options.fail["mail"]
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if "rcpt" in self.options.fail:
            return self.options.fail["rcpt"]
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        await self._stall("dot")
        if "dot" in self.options.fail:
            return self.options.fail["dot"]
        self.spool.save(envelope, session, self.implicit_tls, bytes(server.raw_data))
        return "250 OK queued"


class RecordingController(Controller):
    def __init__(self, handler, *, sessions, options, **kwargs):
        self._sessions, self._options = sessions, options
        super().__init__(handler, **kwargs)

    def factory(self):
        return RecordingSMTP(self.handler, sessions=self._sessions, options=self._options, **self.SMTP_kwargs)


def authenticator(users):
    def check(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        user, password = auth_data.login.decode(), auth_data.password.decode()
        if users.get(user) == password:
            return AuthResult(success=True, auth_data=user)
        return AuthResult(success=False, handled=False)
    return check


async def silent_listener(sock):
    """Accepts connections and never says a word."""
    held = []

    async def hold(reader, writer):
        held.append(writer)
        await reader.read()  # until the client goes
    server = await asyncio.start_server(hold, sock=sock)
    async with server:
        await server.serve_forever()


def main():
    p = hc.service_parser()
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--ca-dir")
    p.add_argument("--user", action="append", default=[], help="name:password")
    p.add_argument("--size-limit", type=int, default=10 << 20)
    p.add_argument("--size", choices=["on", "off", "after-auth"], default="on")
    p.add_argument("--no-8bitmime", action="store_true")
    p.add_argument("--no-smtputf8", action="store_true")
    p.add_argument("--auth-mechanisms", default="PLAIN,LOGIN")
    p.add_argument("--plain-auth", action="store_true", help="AUTH without TLS on the plain port")
    p.add_argument("--no-starttls", action="store_true")
    p.add_argument("--no-auth", action="store_true", help="accept mail without AUTH (a relay target)")
    p.add_argument("--no-require-starttls", action="store_true")
    p.add_argument("--fail", action="append", default=[], help="STEP=CODE TEXT")
    p.add_argument("--stall", action="append", default=[], choices=["ehlo", "dot"])
    args = hc.start_service(p)
    d = args.dir
    # implicit TLS is TLS too, though aiosmtpd only counts STARTTLS
    warnings.filterwarnings("ignore", message="Requiring AUTH while not requiring TLS")
    users = dict(u.split(":", 1) for u in args.user)
    paths = hc.tls_paths(args.ca_dir, d)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(paths["server"], paths["server-key"])
    spool = Spool(os.path.join(d, "spool"))
    sessions = Sessions(os.path.join(d, "sessions"))
    options = Options(args)
    wanted = {m.strip().upper() for m in args.auth_mechanisms.split(",") if m.strip()}
    excluded = [m for m in ("PLAIN", "LOGIN") if m not in wanted]
    common = dict(authenticator=authenticator(users), auth_required=not args.no_auth,
                  auth_exclude_mechanism=excluded,
                  data_size_limit=None if args.size == "off" else args.size_limit,
                  enable_SMTPUTF8=not args.no_smtputf8, decode_data=False, hostname=args.address,
                  server_hostname="velomir-harness", sessions=sessions, options=options)
    plain_tls = None if args.no_starttls else context
    require_starttls = not (args.no_require_starttls or args.plain_auth or args.no_starttls)
    for attempt in range(6):
        port, tls_port, silent_port = hc.free_ports(args.address, 3)
        plain = RecordingController(Handler(spool, False, options), port=port, tls_context=plain_tls,
                                    require_starttls=require_starttls,
                                    auth_require_tls=not args.plain_auth, **common)
        implicit = RecordingController(Handler(spool, True, options), port=tls_port, ssl_context=context,
                                       auth_require_tls=False, **common)
        try:
            plain.start()
            hc.on_exit(plain.stop)
            implicit.start()
            hc.on_exit(implicit.stop)
            # Listening before the port is announced: bound later in the loop's own thread, a client
            # under load could come first and be refused.
            silent = socket.create_server((args.address, silent_port), backlog=64)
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
    sessions.active = True
    loop = asyncio.new_event_loop()
    threading.Thread(target=lambda: loop.run_until_complete(silent_listener(silent)), daemon=True).start()
    hc.ready({"host": args.address, "port": port, "tls_port": tls_port, "silent_port": silent_port,
              "spool": spool.folder, "sessions": sessions.folder, "dir": d})
    hc.wait_forever()


if __name__ == "__main__":
    main()
