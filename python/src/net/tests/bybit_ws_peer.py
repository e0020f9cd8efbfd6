"""Loopback stand-in for Bybit's WebSocket trade connection (/v5/trade).

The auth is checked independently: Python's hmac over "GET/realtime" and the
expiry with the secret of the project's vector, and the key "api-key". An
accepted auth is answered {"retCode":0,"retMsg":"OK","op":"auth",...} with
its reqId echoed; any other with retCode 10004 "Invalid sign", after which
the connection is closed. An order.create or order.cancel before an auth is
refused (10003); after one it is answered with its echoed reqId and the
order's id, each answer preceded by the venue's unrelated pong. A request
without both header members is refused (10001). A cancel whose "orderId" is
"close" is answered, then the connection is closed (as the venue closes an
idle one).

Prints "port <n>" once listening, "open <n>" for the n-th connection,
"auth <n>" for each accepted auth and "closed <n>" once the n-th
connection's closing handshake is done.
"""

import asyncio
import hashlib
import hmac
import json
import sys

from websockets.asyncio.server import serve
from websockets.exceptions import ConnectionClosed

SECRET = b"22582BD0CFF14C41EDBF1AB98506286D"
KEY = "api-key"
connections = 0


def emit(*words):
    print(*words, flush=True)


def auth_ok(args):
    if len(args) != 3 or args[0] != KEY or type(args[1]) is not int:
        return False
    expected = hmac.new(SECRET, f"GET/realtime{args[1]}".encode(), hashlib.sha256).hexdigest()
    return hmac.compare_digest(expected, args[2])


def answer(request, code, message, data=None):
    reply = {"reqId": request.get("reqId"), "retCode": code, "retMsg": message, "op": request.get("op"),
             "connId": "cnt5leec0hvan15eukcg-2t"}
    if data is not None:
        reply["data"] = data
    return json.dumps(reply)


async def handler(ws):
    global connections
    connections += 1
    number = connections
    emit("open", number)
    authenticated = False
    try:
        async for message in ws:
            request = json.loads(message)
            if request.get("op") == "auth":
                if auth_ok(request.get("args", [])):
                    authenticated = True
                    emit("auth", number)
                    await ws.send(answer(request, 0, "OK"))
                else:
                    await ws.send(answer(request, 10004, "Invalid sign"))
                    await ws.close(1000)
                    return
                continue
            await ws.send(json.dumps({"retCode": 0, "retMsg": "OK", "op": "pong", "data": ["1711002002529"],
                                      "connId": "cnt5leec0hvan15eukcg-2v"}))
            if not authenticated:
                await ws.send(answer(request, 10003, "Invalid apikey"))
                continue
            header = request.get("header", {})
            if "X-BAPI-TIMESTAMP" not in header or "X-BAPI-RECV-WINDOW" not in header:
                await ws.send(answer(request, 10001, "param error"))
                continue
            arg = request["args"][0]
            await ws.send(answer(request, 0, "OK", {"orderId": arg.get("orderId", "777"), "orderLinkId": ""}))
            if arg.get("orderId") == "close":
                await ws.close(1000)
                emit("closed", number)
                return
    except ConnectionClosed:
        pass


async def main():
    async with serve(handler, "127.0.0.1", 0, compression=None, ping_interval=None) as server:
        emit("port", server.sockets[0].getsockname()[1])
        # The test ends this process by closing our stdin.
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    asyncio.run(main())
