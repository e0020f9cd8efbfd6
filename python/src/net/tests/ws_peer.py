"""Loopback WebSocket peer for the connector tests.

Serves plain WebSocket, WebSocket over TLS (a trustme certificate the client
must refuse) and a raw TCP port that answers the opening handshake with
garbage. Prints "ports <ws> <wss> <raw>" once listening, then one line per
event the tests look for:

  sni <server name>         a TLS client named this server
  recv <id> <text>          a text arrived on connection <id>
  closed <id> <code|none>   connection <id> ended; the close code the client
                            sent (1005: a close frame without a status code)

The path picks what the server does; the query "id=<name>" names the
connection in the event lines. Every accepted connection ends in an echo loop
in which the text "report" is answered with "frames=<n> pongs=<n> pong_data=<..>"
(data frames received so far, the report included).
"""

import asyncio
import gzip
import ssl
import sys
from http import HTTPStatus
from urllib.parse import parse_qs, urlsplit

import trustme
from websockets.asyncio.server import ServerConnection, serve
from websockets.exceptions import ConnectionClosed
from websockets.frames import Opcode


def emit(*words):
    print(*words, flush=True)


class CountingConnection(ServerConnection):
    """Counts every frame the client sends, control frames included."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.data_frames = 0
        self.pong_payloads = []

    def process_event(self, event):
        if self.request is not None:
            if event.opcode in (Opcode.TEXT, Opcode.BINARY, Opcode.CONT):
                self.data_frames += 1
            elif event.opcode is Opcode.PONG:
                self.pong_payloads.append(bytes(event.data))
        super().process_event(event)


async def echo_loop(ws, conn_id):
    async for message in ws:
        if isinstance(message, str):
            if len(message) <= 64:
                emit("recv", conn_id, message)
            if message == "report":
                pongs = ws.pong_payloads
                data = ",".join(p.decode("utf-8", "replace") for p in pongs)
                await ws.send(f"frames={ws.data_frames} pongs={len(pongs)} pong_data={data}")
                continue
        await ws.send(message)


async def raw_write_then_wait(ws, data):
    # Bypasses the protocol to send what a well-behaved server never would.
    ws.transport.write(data)
    await ws.wait_closed()


async def handler(ws):
    target = urlsplit(ws.request.path)
    conn_id = parse_qs(target.query).get("id", ["-"])[0]
    path = target.path
    try:
        if path == "/echo":
            await ws.send("hello")
        elif path == "/ping":
            await ws.ping(b"abc")
            await ws.send("after-ping")
        elif path == "/binary":
            await ws.send(gzip.compress(b'{"a":1}'))
            await ws.send(gzip.compress(b'{"b":') + gzip.compress(b"2}"))
            await ws.send(b"pong")
            await ws.send(b"\xff\xfe")
            await ws.send(b"")
            await ws.send(gzip.compress(b"\xff"))
            await ws.send("end")
        elif path == "/close":
            await ws.send("bye")
            await ws.close(1000)
        elif path == "/badutf8":
            await ws.send(b"ok\xff", text=True)
        elif path == "/badopcode":
            await raw_write_then_wait(ws, b"\x83\x00")
        elif path == "/toobig":
            await raw_write_then_wait(ws, b"\x81\x7f" + (1 << 40).to_bytes(8, "big"))
        await echo_loop(ws, conn_id)
    except ConnectionClosed:
        pass
    finally:
        rcvd = ws.protocol.close_rcvd
        emit("closed", conn_id, "none" if rcvd is None else int(rcvd.code))


def process_request(connection, request):
    if urlsplit(request.path).path == "/forbidden":
        return connection.respond(HTTPStatus.FORBIDDEN, "forbidden\n")
    return None


async def raw_peer(reader, writer):
    try:
        await reader.readuntil(b"\r\n\r\n")
        writer.write(b"NOT-HTTP garbage\r\n\r\n")
        await writer.drain()
    finally:
        writer.close()


def tls_context():
    ca = trustme.CA()
    cert = ca.issue_cert("localhost", "127.0.0.1")
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    cert.configure_cert(ctx)

    def on_sni(_sslobj, name, _ctx):
        emit("sni", name)

    ctx.sni_callback = on_sni
    return ctx


async def main():
    options = dict(
        create_connection=CountingConnection,
        process_request=process_request,
        compression=None,
        ping_interval=None,
        max_size=None,
    )
    async with serve(handler, "127.0.0.1", 0, **options) as plain, serve(
        handler, "127.0.0.1", 0, ssl=tls_context(), **options
    ) as tls:
        raw = await asyncio.start_server(raw_peer, "127.0.0.1", 0)
        ports = [s.sockets[0].getsockname()[1] for s in (plain, tls, raw)]
        emit("ports", *ports)
        # The test ends this process by closing our stdin.
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    asyncio.run(main())
