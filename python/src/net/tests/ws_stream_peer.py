#!/usr/bin/env python3
"""Loopback WebSocket peer for the stream suites and the stream bench.

Prints "ports <ws>" once listening, then one line per event the tests look
for:

  ping <id> <payload>   connection <id> received a ping frame
  recv <id> <text>      a text arrived on connection <id>
  refused <n>           the n-th opening handshake was refused (HTTP 503)
  closed <id>           connection <id> on /capped has ended

The query "id=<name>" names a connection; "slow=<ms>" holds the answer to
its opening handshake back that long. Routes:

  /echo                 echoes every text; "report" is answered with
                        "pings=<n>" (ping frames received so far), "ping me"
                        with a ping frame and nothing else
  /flaky                the first connection takes one text, sends
                        "cut <t>" (t: CLOCK_MONOTONIC in ns, the clock a C++
                        steady_clock reads) and closes; every handshake in
                        the 3 s after t is refused, later ones are echoed
  /quiet                answers the first text with "hello <t>" (t as for
                        /flaky: when it was sent), then sends nothing but
                        pongs; with "pongs=no" not even those: a half-open
                        peer, whose connection never ends. Its connections
                        are named <id>.<n>, n counting those with the same id
  /refuse               every handshake is refused (HTTP 403)
  /trades?n=N           N trade frames written back to back as fast as the
                        socket takes them, then the text "end"
  /capped?max=N         takes texts as a venue capping messages does: more
                        than N arriving within any second close the
                        connection (1008) after "over <id>"; each text is
                        reported with "recv", and "close me" closes it
                        (1001); its end, whoever closed, with "closed".
                        Connections are named <id>.<n> as on /quiet
"""

import asyncio
import collections
import sys
import time
from http import HTTPStatus
from urllib.parse import parse_qs, urlsplit

from websockets.asyncio.server import ServerConnection, serve
from websockets.exceptions import ConnectionClosed
from websockets.frames import Opcode

REFUSAL_NS = 3_000_000_000
TRADE = (
    '{{"e":"trade","E":1672515782136,"s":"BTCUSDT","t":{},"p":"16545.13000000",'
    '"q":"0.00302000","T":1672515782134,"m":true,"M":true}}'
)

state = {"cut_ns": None, "refused": 0, "quiet": {}, "capped": {}}


def emit(*words):
    print(*words, flush=True)


class PingCounting(ServerConnection):
    """Counts (and reports) the ping frames a client sends."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.pings = 0
        self.conn_id = "-"

    def process_event(self, event):
        if self.request is not None and event.opcode is Opcode.PING:
            self.pings += 1
            emit("ping", self.conn_id, bytes(event.data).decode("utf-8", "replace") or "-")
        super().process_event(event)


def frame_bytes(payload):
    # A server frame: FIN and text opcode, unmasked length.
    n = len(payload)
    if n < 126:
        head = bytes([0x81, n])
    elif n < 1 << 16:
        head = bytes([0x81, 126]) + n.to_bytes(2, "big")
    else:
        head = bytes([0x81, 127]) + n.to_bytes(8, "big")
    return head + payload


async def echo(ws, conn_id):
    async for message in ws:
        if isinstance(message, str):
            emit("recv", conn_id, message)
            if message == "report":
                await ws.send(f"pings={ws.pings}")
                continue
            if message == "ping me":
                await ws.ping()
                continue
        await ws.send(message)


blobs = {}


async def trades(ws, n):
    # Framed once per size and written raw, so the peer is not what limits
    # the rate.
    if n not in blobs:
        blobs[n] = b"".join(frame_bytes(TRADE.format(3380406789 + i).encode()) for i in range(n))
    ws.transport.write(blobs[n])
    await ws.send("end")
    await ws.wait_closed()


async def quiet(ws, name, pongs):
    n = state["quiet"][name] = state["quiet"].get(name, 0) + 1
    ws.conn_id = f"{name}.{n}"
    if not pongs:
        # The protocol answers pings on its own; only its pongs are held back.
        send_frame = ws.protocol.send_frame
        ws.protocol.send_frame = lambda frame: None if frame.opcode is Opcode.PONG else send_frame(frame)
    first = True
    async for message in ws:
        emit("recv", ws.conn_id, message)
        if first:
            await ws.send(f"hello {time.monotonic_ns()}")
            first = False


async def capped(ws, name, most):
    n = state["capped"][name] = state["capped"].get(name, 0) + 1
    conn_id = f"{name}.{n}"
    arrivals = collections.deque()
    try:
        async for message in ws:
            now = time.monotonic()
            arrivals.append(now)
            while now - arrivals[0] >= 1.0:
                arrivals.popleft()
            emit("recv", conn_id, message)
            if len(arrivals) > most:
                emit("over", conn_id)
                await ws.close(1008, "too many requests")
                return
            if message == "close me":
                await ws.close(1001)
                return
    finally:
        emit("closed", conn_id)


async def handler(ws):
    target = urlsplit(ws.request.path)
    query = parse_qs(target.query)
    conn_id = query.get("id", ["-"])[0]
    ws.conn_id = conn_id
    try:
        if target.path == "/trades":
            await trades(ws, int(query.get("n", ["1000"])[0]))
            return
        if target.path == "/capped":
            await capped(ws, conn_id, int(query.get("max", ["5"])[0]))
            return
        if target.path == "/quiet":
            await quiet(ws, conn_id, query.get("pongs", ["yes"])[0] != "no")
            return
        if target.path == "/flaky" and state["cut_ns"] is None:
            emit("recv", conn_id, await ws.recv())
            state["cut_ns"] = time.monotonic_ns()
            await ws.send(f"cut {state['cut_ns']}")
            await ws.close(1001)
            return
        await echo(ws, conn_id)
    except ConnectionClosed:
        pass


async def process_request(connection, request):
    slow = parse_qs(urlsplit(request.path).query).get("slow")
    if slow:
        await asyncio.sleep(int(slow[0]) / 1000)
    if urlsplit(request.path).path == "/refuse":
        return connection.respond(HTTPStatus.FORBIDDEN, "forbidden\n")
    if urlsplit(request.path).path != "/flaky" or state["cut_ns"] is None:
        return None
    if time.monotonic_ns() - state["cut_ns"] >= REFUSAL_NS:
        return None
    state["refused"] += 1
    emit("refused", state["refused"])
    return connection.respond(HTTPStatus.SERVICE_UNAVAILABLE, "try later\n")


async def main():
    async with serve(
        handler,
        "127.0.0.1",
        0,
        create_connection=PingCounting,
        process_request=process_request,
        compression=None,
        ping_interval=None,
        max_size=None,
        write_limit=1 << 24,
    ) as server:
        emit("ports", server.sockets[0].getsockname()[1])
        # The test ends this process by closing our stdin.
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    asyncio.run(main())
