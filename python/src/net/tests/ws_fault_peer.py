#!/usr/bin/env python3
"""Loopback WebSocket peers that misbehave on purpose, for the connector's
fault tests.

Usage: ws_fault_peer.py CA_PATH. Writes the certificate of a fresh test
authority to CA_PATH, then prints "ports <ws> <wss> <raw> <silent>":
  ws, wss  a WebSocket server, plain and over TLS (a certificate for 127.0.0.1
           from that authority); the path picks what it does
  raw      reads the opening handshake and answers it badly or never
  silent   accepts connections and never reads or writes a byte

Then one line per event the tests look for:
  stalled <id>              the raw peer has read the handshake of <id>
  accepted <n>              the silent peer has its n-th connection
  gone <id>                 the client ended connection <id> on the raw peer
  flooded <id> <n>          <n> frames went to <id> before it ended
  closed <id> <code|none>   WebSocket connection <id> ended; the close code the
                            client sent (1005: a close frame without a code)

The query "id=<name>" names a connection. WebSocket routes:
  /idle                 sends "hello", then only echoes
  /bad-close-code       a close frame with the reserved code 999
  /close-code?code=N    a close frame with the code N
  /deaf                 "hello", then stops reading
  /ping-flood           "hello", then stops reading and sends pings of 125 bytes
                        without end
  /bad-utf8             a text frame that is not UTF-8
  /too-big              a frame header announcing 2^40 bytes, and no reading
  /drop                 "hello", then the transport ends without a close frame
                        (over TLS with a close_notify)
  /abort                "hello", then the TCP connection ends at once (over TLS
                        without a close_notify)
  /flood?n=N&size=S     N text frames of S bytes, as fast as they go out
  /corrupt-gzip         a binary gzip frame whose checksum is wrong, then "after"
  /gzip-trailing        a binary gzip frame with a byte after its member, then "after"
  /gzip-bomb            "hello", then 17 KiB of gzip that inflates to 17 MiB
Raw routes: /unanswered (never answers), /partial-101 (the status line of a
101 and nothing more).
"""

import asyncio
import gzip
import sys
from urllib.parse import parse_qs, urlsplit

from peer_tls import server_context
from websockets.asyncio.server import serve
from websockets.exceptions import ConnectionClosed


def emit(*words):
    print(*words, flush=True)


def query(path):
    target = urlsplit(path)
    params = {k: v[0] for k, v in parse_qs(target.query).items()}
    return target.path, params


async def raw_write_then_wait(ws, data):
    # Bypasses the protocol to send what a well-behaved server never would.
    ws.transport.write(data)
    await ws.wait_closed()


async def handler(ws):
    path, params = query(ws.request.path)
    conn_id = params.get("id", "-")
    try:
        if path == "/bad-close-code":
            await raw_write_then_wait(ws, b"\x88\x02" + (999).to_bytes(2, "big"))
        elif path == "/close-code":
            await raw_write_then_wait(ws, b"\x88\x02" + int(params["code"]).to_bytes(2, "big"))
        elif path == "/deaf":
            await ws.send("hello")
            ws.transport.pause_reading()
            await ws.wait_closed()
        elif path == "/ping-flood":
            # The pongs pile up unread until the client can send no more.
            await ws.send("hello")
            ws.transport.pause_reading()
            pings = (b"\x89\x7d" + b"p" * 125) * 8192
            while not ws.transport.is_closing():
                ws.transport.write(pings)
                await asyncio.sleep(0.01)
                while ws.transport.get_write_buffer_size() > (4 << 20) and not ws.transport.is_closing():
                    await asyncio.sleep(0.01)
            await ws.wait_closed()
        elif path == "/bad-utf8":
            await ws.send(b"ok\xff", text=True)
        elif path == "/too-big":
            # Never reads the client's close frame, so never ends the TCP
            # connection: the client must not wait for that.
            ws.transport.pause_reading()
            await raw_write_then_wait(ws, b"\x81\x7f" + (1 << 40).to_bytes(8, "big"))
        elif path in ("/drop", "/abort"):
            await ws.send("hello")
            if path == "/drop":
                ws.transport.close()
            else:
                ws.transport.abort()
            await ws.wait_closed()
        elif path == "/flood":
            frame = "x" * int(params["size"])
            sent = 0
            try:
                for _ in range(int(params["n"])):
                    await ws.send(frame)
                    sent += 1
            finally:
                emit("flooded", conn_id, sent)
        elif path == "/corrupt-gzip":
            member = bytearray(gzip.compress(b'{"a":1}'))
            member[-8] ^= 0xFF  # the CRC-32 of the trailer
            await ws.send(bytes(member))
            await ws.send("after")
        elif path == "/gzip-trailing":
            await ws.send(gzip.compress(b'{"a":1}') + b"\0")
            await ws.send("after")
        elif path == "/gzip-bomb":
            await ws.send("hello")
            await ws.send(gzip.compress(bytes(17 << 20), compresslevel=9))
            await ws.send("after")
        elif path == "/idle":
            await ws.send("hello")
        async for message in ws:
            await ws.send(message)
    except ConnectionClosed:
        pass
    finally:
        rcvd = ws.protocol.close_rcvd
        emit("closed", conn_id, "none" if rcvd is None else int(rcvd.code))


async def raw_peer(reader, writer):
    conn_id = "-"
    try:
        head = await reader.readuntil(b"\r\n\r\n")
        path, params = query(head.split(b" ")[1].decode())
        conn_id = params.get("id", "-")
        if path == "/partial-101":
            writer.write(b"HTTP/1.1 101 Switching Protocols\r\n")
            await writer.drain()
        emit("stalled", conn_id)
        await reader.read()  # until the client goes
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        emit("gone", conn_id)
        writer.close()


_silent = []


async def silent_peer(reader, writer):
    _silent.append(writer)  # held, never read from or written to
    emit("accepted", len(_silent))


async def main():
    options = dict(compression=None, ping_interval=None, max_size=None)
    async with serve(handler, "127.0.0.1", 0, **options) as plain, serve(
        handler, "127.0.0.1", 0, ssl=server_context(sys.argv[1]), **options
    ) as tls:
        raw = await asyncio.start_server(raw_peer, "127.0.0.1", 0)
        silent = await asyncio.start_server(silent_peer, "127.0.0.1", 0)
        ports = [s.sockets[0].getsockname()[1] for s in (plain, tls, raw, silent)]
        emit("ports", *ports)
        # The test ends this process by closing our stdin.
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    asyncio.run(main())
