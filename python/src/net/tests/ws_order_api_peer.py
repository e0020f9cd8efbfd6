"""Loopback stand-in for Binance's WebSocket order API.

Answers "order.place" requests as the venue does: the signature is checked
independently (Python's hmac over the sorted parameters, the signature left
out, with the secret of the venue's published example) and a request signed
otherwise is refused with -1022. Before every reply the venue's unrelated
serverShutdown event is pushed. What the test needs besides:

  newClientOrderId "hold"   no answer now; the reply goes out just before the
                            answer to the next request (a late reply)
  newClientOrderId "last"   answered, then the connection is closed (as the
                            venue does after 24 hours)

Prints "port <n>" once listening, "open <n>" for the n-th connection and
"closed <n>" once the n-th connection's closing handshake is done.
"""

import asyncio
import hashlib
import hmac
import json
import sys

from websockets.asyncio.server import serve
from websockets.exceptions import ConnectionClosed

SECRET = b"NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"
connections = 0


def emit(*words):
    print(*words, flush=True)


def signature_ok(params):
    signed = "&".join(f"{k}={v}" for k, v in sorted(params.items()) if k != "signature")
    expected = hmac.new(SECRET, signed.encode(), hashlib.sha256).hexdigest()
    return hmac.compare_digest(expected, params.get("signature", ""))


def answer(request):
    params = request.get("params", {})
    if not signature_ok(params):
        return {
            "id": request["id"],
            "status": 400,
            "error": {"code": -1022, "msg": "Signature for this request is not valid."},
        }
    return {
        "id": request["id"],
        "status": 200,
        "result": {
            "symbol": params["symbol"],
            "orderId": 12569099453,
            "clientOrderId": params.get("newClientOrderId", ""),
            "price": params.get("price", "0"),
            "origQty": params["quantity"],
            "executedQty": "0",
            "cummulativeQuoteQty": "0",
            "status": "NEW",
            "type": params["type"],
            "side": params["side"],
        },
        "rateLimits": [],
    }


async def handler(ws):
    global connections
    connections += 1
    emit("open", connections)
    held = None
    try:
        async for message in ws:
            request = json.loads(message)
            client_id = request.get("params", {}).get("newClientOrderId")
            if client_id == "hold":
                held = answer(request)
                continue
            if held is not None:
                await ws.send(json.dumps(held))
                held = None
            await ws.send(json.dumps({"event": {"e": "serverShutdown", "E": 1728346903000}}))
            await ws.send(json.dumps(answer(request)))
            if client_id == "last":
                # Returns once the client has answered the close.
                await ws.close(1000)
                emit("closed", connections)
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
