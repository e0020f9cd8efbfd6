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
"""
import asyncio
import itertools
import ssl
import sys

_connections = itertools.count(1)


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
    try:
        while True:
            try:
                lines, body, close = await read_request(reader)
            except (asyncio.IncompleteReadError, ConnectionError):
                return
            target = lines[0].split(b" ")[1]
            path = target.split(b"?", 1)[0]
            if path == b"/echo":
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
            await writer.drain()
            if close:
                return
    finally:
        writer.close()


def tls_context(ca_path):
    import trustme

    ca = trustme.CA()
    ca.cert_pem.write_to_path(ca_path)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ca.issue_cert("127.0.0.1").configure_cert(context)
    return context


async def main():
    context = None
    if len(sys.argv) == 3 and sys.argv[1] == "--tls":
        context = tls_context(sys.argv[2])
    server = await asyncio.start_server(handle, "127.0.0.1", 0, ssl=context)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
