#!/usr/bin/python3
"""A scripted IMAP server for what a real server cannot be made to do.

--script is a JSON file {"connections": [[step, ...], ...]}: connection i runs list i (the last list
repeats). Steps: {"send": text} (each character is one byte, "$tag" becomes the first word of the last
expected line that has one), {"expect": regex} (one line, CRLF removed, re.search), {"read": n}, {"wait_ms": n},
{"starttls": true}, {"stall": true} (keeps reading, answers nothing), {"freeze": true} (stops reading
altogether), {"close": true}, and the ManageSieve server's {"literal": true} (fake_sieve.py). Every byte the
client sends is appended to DIR/conn-<i>.in (decrypted after STARTTLS) and events go to DIR/events.jsonl, one
JSON object a line.
After the last step the connection stays open and keeps recording.
"""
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


IMAP_BYE = b"* BYE fake server: unexpected line\r\n"
LITERAL = re.compile(r"\{(\d+)\+?\}$")


async def run_script(conn, steps, tls_context, bye=IMAP_BYE, tagged=True, shown=None):
    """Runs one connection's steps. `tagged`: "$tag" in a send is the last expected line's tag; `shown`: how
    much of a matched line the events keep (all of it without)."""
    last_line = ""
    for i, step in enumerate(steps):
        nxt = steps[i + 1] if i + 1 < len(steps) else {}
        if "send" in step:
            text = step["send"].replace("$tag", conn.tag) if tagged else step["send"]
            conn.writer.write(text.encode("latin-1"))
            if "starttls" not in nxt:  # no pause before the handshake, or the hello could be read as plain
                await conn.writer.drain()
        elif "expect" in step:
            line = await conn.line()
            if line is None:
                conn.rec.event(conn.index, "failed", step=i, expected=step["expect"], got=None)
                return
            last_line = line.decode("latin-1")
            text = line.decode("utf-8", "surrogateescape")
            if tagged and text.split(" ", 1)[0]:  # the rest of a line after a literal keeps the command's tag
                conn.tag = text.split(" ", 1)[0]
            if not re.search(step["expect"], text):
                conn.rec.event(conn.index, "failed", step=i, expected=step["expect"], got=last_line)
                conn.writer.write(bye)
                await conn.writer.drain()
                conn.server_closed = True
                conn.writer.close()
                return
            conn.rec.event(conn.index, "matched", step=i, line=last_line[:shown])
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


async def serve(args, run):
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
            await run(conn, scripts[min(index, len(scripts) - 1)], tls_context)
        except (ConnectionError, ssl.SSLError, OSError) as e:
            rec.event(index, "error", text=str(e))
        await pump

    server = await asyncio.start_server(handle, args.address, 0)
    port = server.sockets[0].getsockname()[1]
    hc.ready({"host": args.address, "port": port, "dir": args.dir, "ca": paths["ca"]})
    await asyncio.Event().wait()


def main(run=run_script):
    """A scripted server of the steps above; the ManageSieve one passes its own way of running them."""
    p = hc.service_parser()
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--script", required=True)
    p.add_argument("--ca-dir")
    args = hc.start_service(p)
    asyncio.run(serve(args, run))


if __name__ == "__main__":
    main()
