#!/usr/bin/env python3
"""A small loopback forward proxy for the HTTPS transport tests.

Usage: proxy_forward.py TAG. Prints its port on the first line of stdout, then
serves until killed. It forwards absolute-form requests (adding `X-Proxy: TAG`
to the reply, one request per connection) and tunnels CONNECT requests. Each
proxied request line is recorded; `GET /seen` sent to the proxy itself returns
the recorded lines, one per line.
"""
import asyncio
import sys

TAG = sys.argv[1].encode()
_seen = []


async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except ConnectionError:
        pass
    finally:
        writer.close()


async def handle(reader, writer):
    try:
        head = await reader.readuntil(b"\r\n\r\n")
    except (asyncio.IncompleteReadError, ConnectionError):
        writer.close()
        return
    lines = head[:-4].split(b"\r\n")
    method, target, version = lines[0].split(b" ")

    if method == b"CONNECT":
        _seen.append(b"CONNECT " + target)
        host, _, port = target.rpartition(b":")
        up_reader, up_writer = await asyncio.open_connection(host.decode(), int(port))
        writer.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        await writer.drain()
        await asyncio.gather(pipe(reader, up_writer), pipe(up_reader, writer))
        return

    if target.startswith(b"/"):
        body = b"\n".join(_seen)
        writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))
        await writer.drain()
        writer.close()
        return

    _seen.append(method + b" " + target)
    rest = target.split(b"://", 1)[1]
    authority, slash, path = rest.partition(b"/")
    host, _, port = authority.rpartition(b":")
    length = 0
    headers = []
    for line in lines[1:]:
        name = line.split(b":", 1)[0].strip().lower()
        if name in (b"proxy-connection", b"connection"):
            continue
        if name == b"content-length":
            length = int(line.split(b":", 1)[1])
        headers.append(line)
    body = await reader.readexactly(length) if length else b""
    up_reader, up_writer = await asyncio.open_connection(host.decode(), int(port or b"80"))
    request = [method + b" " + slash + path + b" " + version] + headers + [b"Connection: close"]
    up_writer.write(b"\r\n".join(request) + b"\r\n\r\n" + body)
    await up_writer.drain()
    reply_head = await up_reader.readuntil(b"\r\n\r\n")
    status, _, reply_headers = reply_head.partition(b"\r\n")
    writer.write(status + b"\r\nX-Proxy: " + TAG + b"\r\n" + reply_headers)
    await writer.drain()
    await pipe(up_reader, writer)


async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
