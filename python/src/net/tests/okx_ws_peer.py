"""Loopback stand-in for OKX's private WebSocket (login and order API).

The login is checked independently: Python's hmac over the timestamp and
"GET/users/self/verify" with the secret of the venue's signing example, and
a passphrase of "okx-passphrase". An accepted login is answered
{"event":"login","code":"0",...}; any other with the venue's refusal
{"event":"error","code":"60009",...}, after which the connection is closed.
An order or cancel-order request before a login is refused; after one it is
answered with its echoed "id" and one accepted leg. Before each answer the
venue's unrelated "pong" is sent, which the client must pass over. A request
whose "ordId" is "close" is answered, then the connection is closed (as the
venue closes an idle one).

Prints "port <n>" once listening, "open <n>" for the n-th connection,
"login <n>" for each accepted login and "closed <n>" once the n-th
connection's closing handshake is done.
"""

import asyncio
import base64
import hashlib
import hmac
import json
import sys

from websockets.asyncio.server import serve
from websockets.exceptions import ConnectionClosed

SECRET = b"22582BD0CFF14C41EDBF1AB98506286D"
PASSPHRASE = "okx-passphrase"
connections = 0


def emit(*words):
    print(*words, flush=True)


def login_ok(arg):
    signed = (arg.get("timestamp", "") + "GET/users/self/verify").encode()
    expected = base64.b64encode(hmac.new(SECRET, signed, hashlib.sha256).digest()).decode()
    return hmac.compare_digest(expected, arg.get("sign", "")) and arg.get("passphrase") == PASSPHRASE


async def handler(ws):
    global connections
    connections += 1
    number = connections
    emit("open", number)
    logged_in = False
    try:
        async for message in ws:
            request = json.loads(message)
            op = request.get("op")
            if op == "login":
                if login_ok(request["args"][0]):
                    logged_in = True
                    emit("login", number)
                    await ws.send(json.dumps({"event": "login", "code": "0", "msg": "", "connId": "a4d3ae55"}))
                else:
                    await ws.send(json.dumps({"event": "error", "code": "60009", "msg": "Login failed.",
                                              "connId": "a4d3ae55"}))
                    await ws.close(1000)
                    return
                continue
            await ws.send("pong")
            if not logged_in:
                await ws.send(json.dumps({"id": request.get("id"), "op": op, "code": "60011",
                                          "msg": "Please log in", "data": []}))
                continue
            arg = request["args"][0]
            await ws.send(json.dumps({
                "id": request["id"], "op": op, "code": "0", "msg": "",
                "data": [{"clOrdId": "", "ordId": arg.get("ordId", "777"), "sCode": "0", "sMsg": ""}],
            }))
            if arg.get("ordId") == "close":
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
