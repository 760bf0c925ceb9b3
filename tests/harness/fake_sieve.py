#!/usr/bin/python3
"""A scripted ManageSieve server for what Dovecot cannot be made to do.

--script is a JSON file {"connections": [[step, ...], ...]}: connection i runs list i (the last list
repeats). Steps: {"send": text} (each character one byte), {"expect": regex} (one line, CRLF removed,
re.search), {"literal": true} (reads the "{n+}" literal that the last expected line announced, and its
CRLF), {"read": n}, {"wait_ms": n}, {"starttls": true}, {"stall": true} (keeps reading, answers nothing),
{"freeze": true} (stops reading altogether: a TLS close-notify is never answered), {"close": true}.
Every byte the client sends is appended to DIR/conn-<i>.in (decrypted after STARTTLS) and events go to
DIR/events.jsonl, as fake_imap.py does.
"""
import argparse
import asyncio
import json
import os
import re
import ssl

import harness_common as hc
from fake_imap import Connection, Recorder

LITERAL = re.compile(r"\{(\d+)\+?\}$")


async def run_script(conn, steps, tls_context):
    last_line = ""
    for i, step in enumerate(steps):
        nxt = steps[i + 1] if i + 1 < len(steps) else {}
        if "send" in step:
            conn.writer.write(step["send"].encode("latin-1"))
            if "starttls" not in nxt:  # no pause before the handshake, or the hello could be read as plain
                await conn.writer.drain()
        elif "expect" in step:
            line = await conn.line()
            if line is None:
                conn.rec.event(conn.index, "failed", step=i, expected=step["expect"], got=None)
                return
            last_line = line.decode("latin-1")
            if not re.search(step["expect"], line.decode("utf-8", "surrogateescape")):
                conn.rec.event(conn.index, "failed", step=i, expected=step["expect"], got=last_line)
                conn.writer.write(b'BYE "fake server: unexpected line"\r\n')
                await conn.writer.drain()
                conn.server_closed = True
                conn.writer.close()
                return
            conn.rec.event(conn.index, "matched", step=i, line=last_line[:200])
        elif "literal" in step:
            m = LITERAL.search(last_line)
            data = await conn.take(int(m.group(1)) + 2) if m else None
            if data is None or not data.endswith(b"\r\n"):
                conn.rec.event(conn.index, "failed", step=i, expected="a literal", got=last_line[:200])
                return
        elif "read" in step:
            data = await conn.take(int(step["read"]))
            if data is None:
                conn.rec.event(conn.index, "failed", step=i, expected=f"{step['read']} bytes", got=None)
                return
        elif "wait_ms" in step:
            await asyncio.sleep(step["wait_ms"] / 1000)
        elif "starttls" in step:
            if conn.buf:
                conn.rec.event(conn.index, "plain-before-tls", bytes=bytes(conn.buf).decode("latin-1"))
            await conn.writer.start_tls(tls_context)
            conn.rec.event(conn.index, "tls")
        elif "stall" in step:
            conn.rec.event(conn.index, "stalled", step=i)
            await asyncio.Event().wait()
        elif "freeze" in step:
            transport = conn.writer.transport
            transport.pause_reading()
            raw = getattr(getattr(transport, "_ssl_protocol", None), "_transport", None)
            if raw is not None:
                raw.pause_reading()
            conn.rec.event(conn.index, "stalled", step=i)
            await asyncio.Event().wait()
        elif "close" in step:
            conn.server_closed = True
            conn.writer.close()
            conn.rec.event(conn.index, "server-closed", step=i)
            return
        else:
            conn.rec.event(conn.index, "failed", step=i, expected="a known step", got=json.dumps(step))
            return
    conn.rec.event(conn.index, "done")


async def main_async(args):
    with open(args.script) as f:
        scripts = json.load(f)["connections"]
    paths = hc.tls_paths(args.ca_dir, args.dir)
    tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls_context.load_cert_chain(paths["server"], paths["server-key"])
    rec = Recorder(args.dir)
    counter = [0]

    async def handle(reader, writer):
        index = counter[0]
        counter[0] += 1
        rec.event(index, "accepted")
        conn = Connection(index, reader, writer, rec)
        pump = asyncio.ensure_future(conn.pump())
        try:
            await run_script(conn, scripts[min(index, len(scripts) - 1)], tls_context)
        except (ConnectionError, ssl.SSLError, OSError) as e:
            rec.event(index, "error", text=str(e))
        await pump

    server = await asyncio.start_server(handle, args.address, 0)
    port = server.sockets[0].getsockname()[1]
    hc.ready({"host": args.address, "port": port, "dir": args.dir, "ca": paths["ca"]})
    await asyncio.Event().wait()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--script", required=True)
    p.add_argument("--ca-dir")
    p.add_argument("--remove-dir", action="store_true")
    args = p.parse_args()
    args.dir = os.path.abspath(args.dir)
    os.makedirs(args.dir, exist_ok=True)
    hc.watch_parent()
    if args.remove_dir:
        hc.on_exit(lambda: hc.remove_tree(args.dir))
    asyncio.run(main_async(args))


if __name__ == "__main__":
    main()
