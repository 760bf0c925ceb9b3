#!/usr/bin/python3
"""A scripted IMAP server for what a real server cannot be made to do.

--script is a JSON file {"connections": [[step, ...], ...]}: connection i runs list i (the last list
repeats). Steps: {"send": text} (each character is one byte, "$tag" becomes the first word of the last
expected line that has one), {"expect": regex} (one line, CRLF removed, re.search), {"read": n}, {"wait_ms": n},
{"starttls": true}, {"stall": true}, {"close": true}. Every byte the client sends is appended to
DIR/conn-<i>.in (decrypted after STARTTLS) and events go to DIR/events.jsonl, one JSON object a line.
After the last step the connection stays open and keeps recording.
"""
import argparse
import asyncio
import json
import os
import re
import ssl

import harness_common as hc


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.events = open(os.path.join(folder, "events.jsonl"), "a", buffering=1)

    def event(self, conn, kind, **fields):
        self.events.write(json.dumps({"conn": conn, "event": kind, **fields}) + "\n")


class Connection:
    def __init__(self, index, reader, writer, recorder):
        self.index, self.reader, self.writer, self.rec = index, reader, writer, recorder
        self.buf = bytearray()
        self.eof = False
        self.changed = asyncio.Event()
        self.raw = open(os.path.join(recorder.folder, f"conn-{index}.in"), "wb", buffering=0)
        self.tag = ""
        self.server_closed = False

    async def pump(self):
        try:
            while True:
                data = await self.reader.read(65536)
                if not data:
                    break
                self.raw.write(data)
                self.buf += data
                self.changed.set()
        except (ConnectionError, ssl.SSLError, OSError):
            pass
        self.eof = True
        if not self.server_closed:
            self.rec.event(self.index, "client-closed")
        self.changed.set()

    async def wait_for(self, ready):
        while not ready():
            if self.eof:
                return False
            self.changed.clear()
            await self.changed.wait()
        return True

    async def line(self):
        if not await self.wait_for(lambda: b"\n" in self.buf):
            return None
        end = self.buf.index(b"\n") + 1
        out = bytes(self.buf[:end])
        del self.buf[:end]
        return out.rstrip(b"\r\n")

    async def take(self, n):
        if not await self.wait_for(lambda: len(self.buf) >= n):
            return None
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out


async def run_script(conn, steps, tls_context):
    for i, step in enumerate(steps):
        nxt = steps[i + 1] if i + 1 < len(steps) else {}
        if "send" in step:
            conn.writer.write(step["send"].replace("$tag", conn.tag).encode("latin-1"))
            if "starttls" not in nxt:  # no pause before the handshake, or the hello could be read as plain
                await conn.writer.drain()
        elif "expect" in step:
            line = await conn.line()
            if line is None:
                conn.rec.event(conn.index, "failed", step=i, expected=step["expect"], got=None)
                return
            text = line.decode("utf-8", "surrogateescape")
            if text.split(" ", 1)[0]:  # the rest of a line after a literal keeps the command's tag
                conn.tag = text.split(" ", 1)[0]
            if not re.search(step["expect"], text):
                conn.rec.event(conn.index, "failed", step=i, expected=step["expect"],
                               got=line.decode("latin-1"))
                conn.writer.write(b"* BYE fake server: unexpected line\r\n")
                await conn.writer.drain()
                conn.server_closed = True
                conn.writer.close()
                return
            conn.rec.event(conn.index, "matched", step=i, line=line.decode("latin-1"))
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
        script = json.load(f)
    scripts = script["connections"]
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
