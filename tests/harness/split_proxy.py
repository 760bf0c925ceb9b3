#!/usr/bin/python3
"""Forwards each connection to a target and hands the server's bytes to the client in small chunks.

Faults (server-to-client direction): --rewrite replaces bytes; --stall-after N delivers N bytes and then nothing more while the
connection stays open; --cut-after N delivers N bytes and closes both sides; --cut-at-line HEX:COUNT:OFFSET closes
both sides OFFSET bytes (negative: before) from the end of the line that holds the COUNT-th occurrence of HEX, which
keeps a cut in the same reply when the server's texts vary in length (their timings). Both directions are
recorded in full in DIR/conn-<i>.to_client and DIR/conn-<i>.to_server.
"""
import asyncio
import json
import os
import socket

import harness_common as hc


class Rewriter:
    """Replaces byte strings in a stream, also across read boundaries (holds back a possible prefix)."""

    def __init__(self, pairs):
        self.pairs = pairs
        self.keep = max((len(old) for old, _ in pairs), default=1) - 1
        self.pending = b""

    def feed(self, data, final=False):
        buf = self.pending + data
        if not self.pairs:
            self.pending = b""
            return buf
        out = bytearray()
        i = 0
        while i < len(buf):
            for old, new in self.pairs:
                if buf.startswith(old, i):
                    out += new
                    i += len(old)
                    break
            else:
                if not final and len(buf) - i <= self.keep and any(
                        old.startswith(buf[i:]) for old, _ in self.pairs):
                    break
                out.append(buf[i])
                i += 1
        self.pending = buf[i:]
        return bytes(out)


class LineCut:
    """Holds back what follows the last whole line until the line with the COUNT-th TEXT is seen, then knows where
    (in stream bytes) to cut: OFFSET bytes from that line's end."""

    def __init__(self, text, count, offset):
        self.text, self.count, self.offset = text, count, offset
        self.seen = 0
        self.base = 0
        self.held = b""
        self.limit = None

    def feed(self, data, final=False):
        self.held += data
        out = bytearray()
        while self.limit is None:
            end = self.held.find(b"\n")
            if end < 0:
                break
            line = self.held[:end + 1]
            self.held = self.held[end + 1:]
            out += line
            self.base += len(line)
            self.seen += line.count(self.text)
            if self.seen >= self.count:
                self.limit = max(0, self.base + self.offset)
        if self.limit is not None or final:
            out += self.held
            self.held = b""
        return bytes(out)


async def pipe(reader, writer, record, chunk, delay, limit=None, on_limit=None, rewriter=None, line_cut=None):
    """Copies until EOF; with limit, delivers only that many bytes and then calls on_limit."""
    delivered = 0
    stopped = False
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                rest = rewriter.feed(b"", final=True) if rewriter and rewriter.pending else b""
                if line_cut:
                    rest = line_cut.feed(rest, final=True)
                if rest and not stopped:
                    writer.write(rest)
                    await writer.drain()
                break
            record.write(data)
            if stopped:
                continue
            if rewriter:
                data = rewriter.feed(data)
            if line_cut:
                data = line_cut.feed(data)
                if line_cut.limit is not None and limit is None:
                    limit = max(line_cut.limit, delivered)
            for i in range(0, len(data), chunk or len(data)):
                piece = data[i:i + chunk] if chunk else data
                if limit is not None and delivered + len(piece) >= limit:
                    piece = piece[:limit - delivered]
                    if piece:
                        writer.write(piece)
                        await writer.drain()
                    delivered = limit
                    stopped = True
                    if on_limit:
                        on_limit()
                    break
                writer.write(piece)
                await writer.drain()
                delivered += len(piece)
                if delay and chunk:
                    await asyncio.sleep(delay)
    except (ConnectionError, OSError):
        pass
    if not stopped:
        try:
            writer.close()
        except Exception:
            pass


async def main_async(args):
    counter = [0]
    events = open(os.path.join(args.dir, "events.jsonl"), "a", buffering=1)
    delay = args.delay_ms / 1000

    async def handle(creader, cwriter):
        index = counter[0]
        counter[0] += 1
        events.write(json.dumps({"conn": index, "event": "accepted"}) + "\n")
        sock = cwriter.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        to_client = open(os.path.join(args.dir, f"conn-{index}.to_client"), "wb", buffering=0)
        to_server = open(os.path.join(args.dir, f"conn-{index}.to_server"), "wb", buffering=0)
        try:
            sreader, swriter = await asyncio.open_connection(args.target_host, args.target_port)
        except OSError as e:
            events.write(json.dumps({"conn": index, "event": "error", "text": str(e)}) + "\n")
            cwriter.close()
            return
        ssock = swriter.get_extra_info("socket")
        if ssock is not None:
            ssock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def cut():
            events.write(json.dumps({"conn": index, "event": "cut"}) + "\n")
            cwriter.transport.abort()
            swriter.transport.abort()

        limit, on_limit, line_cut = None, None, None
        if args.cut_after is not None:
            limit, on_limit = args.cut_after, cut
        elif args.cut_at_line is not None:
            text, count, offset = args.cut_at_line.split(":")
            line_cut, on_limit = LineCut(bytes.fromhex(text), int(count), int(offset)), cut
        elif args.stall_after is not None:
            limit = args.stall_after
            on_limit = lambda: events.write(json.dumps({"conn": index, "event": "stalled"}) + "\n")
        pairs = [(bytes.fromhex(o), bytes.fromhex(n)) for o, n in (r.split(":", 1) for r in args.rewrite)]
        down = pipe(sreader, cwriter, to_client, args.chunk, delay, limit, on_limit, Rewriter(pairs), line_cut)
        up = pipe(creader, swriter, to_server, args.chunk if args.split_upstream else 0, delay)
        await asyncio.gather(down, up)
        events.write(json.dumps({"conn": index, "event": "ended"}) + "\n")

    server = await asyncio.start_server(handle, args.address, 0)
    port = server.sockets[0].getsockname()[1]
    hc.ready({"host": args.address, "port": port, "dir": args.dir})
    await asyncio.Event().wait()


def main():
    p = hc.service_parser()
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--target-host", default="127.0.0.1")
    p.add_argument("--target-port", type=int, required=True)
    p.add_argument("--chunk", type=int, default=1, help="bytes per write to the client (0: as read)")
    p.add_argument("--delay-ms", type=float, default=1)
    p.add_argument("--split-upstream", action="store_true")
    p.add_argument("--stall-after", type=int)
    p.add_argument("--cut-after", type=int)
    p.add_argument("--cut-at-line", help="HEX:COUNT:OFFSET")
    p.add_argument("--rewrite", action="append", default=[],
                   help="OLDHEX:NEWHEX, replaced in what the server sends (recorded unchanged)")
    args = hc.start_service(p)
    asyncio.run(main_async(args))


if __name__ == "__main__":
    main()
