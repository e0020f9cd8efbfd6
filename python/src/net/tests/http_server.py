#!/usr/bin/env python3
"""Loopback HTTP peer for the HTTPS transport tests.

Prints its port on the first line of stdout, then serves until killed. With
`--tls CA_PATH` it serves TLS with a certificate for 127.0.0.1 issued by a
fresh test authority whose PEM it writes to CA_PATH before printing the port.

Every reply carries `X-Connection: N`, the serial number of the connection it
was sent on. Routes (the query is ignored):
  /echo            200; the body is the request head as received (lines joined
                   by "\n"), a blank line, then the request body
  /status/404      404 with a JSON error body
  /headers         fixed headers: repeated names, mixed case, a tab, byte 0xE9
  /invalid-utf8    a body with ill-formed UTF-8
  /redirect        302 to /echo
  /redirect-loop   302 to itself
  /redirect-away   302 to another origin
  /hang            reads the request and never answers
  /stall-body      sends the head and part of the body, then stalls
  /cut-body        sends the head and part of the body, then closes
  /slow            sends the head after 1.2 s and the body 1.2 s later

Misbehaving routes:
  /drop-reused?key=K  counts an arrival of K; on a connection that has served
                   a request before it closes without a reply, on a new one it
                   answers 200 "arrived"
  /arrivals?key=K  200; the body is how many times /drop-reused saw K
  /gzip, /deflate  the body {"a":1} in that content coding
  /unknown-encoding   a body in a content coding nobody asked for
  /corrupt-gzip    a gzip body whose checksum is wrong
  /gzip-bomb       a small gzip body inflating to 64 MiB and one byte
  /gzip-chunked    {"a":1} as "Transfer-Encoding: gzip, chunked", unasked
  /gzip-cut        gzip of 1234567890 cut after the block holding 12345, with
                   the cut length announced
  /gzip-no-trailer gzip of 1234567890 without its 8-byte trailer
  /gzip-chunked-cut   the same cut gzip in chunks, ending normally
  /gzip-trailing   a gzip body with a byte after its member
  /gzip-members    {"a":1} as two gzip members
  /deflate-cut     a deflate (zlib) body without its checksum
  /deflate-trailing   a deflate (zlib) body with a byte after it
  /large?n=N       N bytes with a Content-Length
  /large-chunked?n=N  N bytes in chunks, no length announced
"""
import asyncio
import gzip
import itertools
import sys
import zlib
from urllib.parse import parse_qs

from peer_tls import server_context

_connections = itertools.count(1)
_arrivals = {}
_BOMB_SIZE = (64 << 20) + 1
_bomb = None


def gzip_bomb():
    global _bomb
    if _bomb is None:
        _bomb = gzip.compress(b"a" * _BOMB_SIZE, compresslevel=1)
    return _bomb


def corrupt_gzip():
    member = bytearray(gzip.compress(b'{"a":1}'))
    member[-8] ^= 0xFF  # the CRC-32 of the trailer
    return bytes(member)


def gzip_cut():
    """gzip of 1234567890 up to a full flush after 12345: those five bytes
    inflate, and nothing says the member ends there."""
    packer = zlib.compressobj(wbits=31)
    return packer.compress(b"12345") + packer.flush(zlib.Z_FULL_FLUSH)


def chunk(data):
    return b"%x\r\n%s\r\n" % (len(data), data)


async def send_large(writer, n, chunked):
    """Sends n bytes of "a" a piece at a time, so that a client that gives up
    early costs little."""
    piece = b"a" * (1 << 20)
    framing = b"Transfer-Encoding: chunked" if chunked else b"Content-Length: %d" % n
    writer.write(b"HTTP/1.1 200 OK\r\n" + framing + b"\r\n\r\n")
    while n > 0:
        data = piece[:n]
        writer.write(chunk(data) if chunked else data)
        n -= len(data)
        await writer.drain()
    if chunked:
        writer.write(chunk(b""))


_CODED = {
    b"/gzip": (b"gzip", lambda: gzip.compress(b'{"a":1}')),
    b"/deflate": (b"deflate", lambda: zlib.compress(b'{"a":1}')),
    b"/unknown-encoding": (b"x-unknown", lambda: b'{"a":1}'),
    b"/corrupt-gzip": (b"gzip", corrupt_gzip),
    b"/gzip-bomb": (b"gzip", gzip_bomb),
    b"/gzip-cut": (b"gzip", gzip_cut),
    b"/gzip-no-trailer": (b"gzip", lambda: gzip.compress(b"1234567890")[:-8]),
    b"/gzip-trailing": (b"gzip", lambda: gzip.compress(b'{"a":1}') + b"x"),
    b"/gzip-members": (b"gzip", lambda: gzip.compress(b'{"a":') + gzip.compress(b"1}")),
    b"/deflate-cut": (b"deflate", lambda: zlib.compress(b'{"a":1}')[:-4]),
    b"/deflate-trailing": (b"deflate", lambda: zlib.compress(b'{"a":1}') + b"x"),
}


async def read_request(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head[:-4].split(b"\r\n")
    length = 0
    close = False
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        name = name.strip().lower()
        if name == b"content-length":
            length = int(value.strip())
        elif name == b"connection" and value.strip().lower() == b"close":
            close = True
    body = await reader.readexactly(length) if length else b""
    return lines, body, close


def reply(status, reason, headers, body, connection):
    out = [b"HTTP/1.1 %d %s" % (status, reason)]
    out += headers
    out.append(b"X-Connection: %d" % connection)
    out.append(b"Content-Length: %d" % len(body))
    return b"\r\n".join(out) + b"\r\n\r\n" + body


async def handle(reader, writer):
    connection = next(_connections)
    served = 0
    try:
        while True:
            try:
                lines, body, close = await read_request(reader)
            except (asyncio.IncompleteReadError, ConnectionError):
                return
            served += 1
            target = lines[0].split(b" ")[1]
            path, _, query = target.partition(b"?")
            params = {k: v[0] for k, v in parse_qs(query.decode()).items()}
            if path == b"/drop-reused":
                key = params.get("key", "")
                _arrivals[key] = _arrivals.get(key, 0) + 1
                if served > 1:
                    return
                writer.write(reply(200, b"OK", [], b"arrived", connection))
            elif path == b"/arrivals":
                writer.write(reply(200, b"OK", [], b"%d" % _arrivals.get(params.get("key", ""), 0), connection))
            elif path in _CODED:
                coding, make = _CODED[path]
                writer.write(reply(200, b"OK", [b"Content-Encoding: " + coding], make(), connection))
            elif path == b"/gzip-chunked":
                writer.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" +
                             chunk(gzip.compress(b'{"a":1}')) + chunk(b""))
            elif path == b"/gzip-chunked-cut":
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
                             chunk(gzip_cut()) + chunk(b""))
            elif path in (b"/large", b"/large-chunked"):
                try:
                    await send_large(writer, int(params["n"]), path == b"/large-chunked")
                except ConnectionError:
                    return  # the client gave up
            elif path == b"/echo":
                writer.write(reply(200, b"OK", [b"Content-Type: text/plain"],
                                   b"\n".join(lines) + b"\n\n" + body, connection))
            elif path == b"/status/404":
                writer.write(reply(404, b"Not Found", [b"Content-Type: application/json"],
                                   b'{"code":-1121,"msg":"Invalid symbol."}', connection))
            elif path == b"/headers":
                writer.write(reply(200, b"OK", [b"A: 1", b"B: 2", b"Mixed-Case:  spaced value ",
                                                b"A: 3", b"X-Latin: caf\xe9", b"Tabbed: a\tb"],
                                   b"ok", connection))
            elif path == b"/invalid-utf8":
                writer.write(reply(200, b"OK", [],
                                   b"a\xffb\xe2\x82c\xc0\xaf\xed\xa0\x80d\xf0\x9f\x98\x80e\xf0\x9f",
                                   connection))
            elif path == b"/redirect":
                writer.write(reply(302, b"Found", [b"Location: /echo"], b"", connection))
            elif path == b"/redirect-away":
                writer.write(reply(302, b"Found", [b"Location: http://localhost:1/collect"], b"", connection))
            elif path == b"/redirect-loop":
                writer.write(reply(302, b"Found", [b"Location: /redirect-loop"], b"", connection))
            elif path == b"/hang":
                await reader.read()
                return
            elif path in (b"/stall-body", b"/cut-body"):
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial")
                await writer.drain()
                if path == b"/stall-body":
                    await reader.read()
                return
            elif path == b"/slow":
                await asyncio.sleep(1.2)
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n")
                await writer.drain()
                await asyncio.sleep(1.2)
                writer.write(b"slow")
            else:
                writer.write(reply(400, b"Bad Request", [], b"unknown route", connection))
            try:
                await writer.drain()
            except ConnectionError:
                return  # the client gave up on a large reply
            if close:
                return
    finally:
        writer.close()


async def main():
    context = None
    if len(sys.argv) == 3 and sys.argv[1] == "--tls":
        context = server_context(sys.argv[2])
    server = await asyncio.start_server(handle, "127.0.0.1", 0, ssl=context)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
