"""A replay session: a short tape of trade prices drives the marks, one trade per poll.

Run with `make demo` (or `python examples/replay_session.py` once the package is installed).
"""

from tolvan_exchange import Exchange, OrderRequest

tape = [30_000.0, 30_150.5, 29_980.0, 30_420.0, 30_300.0]
ex = Exchange.replay_trades("BTC/USDT", tape, {"USDT": 50_000.0}, taker_bps=7.5)
print("backend:", ex.name(), "| tape of", len(tape), "trades")

# Each poll plays the next tape trade (moving the mark the account fills
# against), followed by the order and balance events queued since the last poll.
position = 0.0
while True:
    events = ex.poll_events()
    if not events:
        break  # the tape is played out and nothing is queued
    for event in events:
        if event["type"] == "trade":
            print(f"[{event['timestamp']}] trade {event['symbol']} at {event['price']}")
        elif event["type"] == "order_update":
            o = event["order"]
            print(f"      order {o['id']} {o['side']} {o['quantity']} -> {o['status']} at {o['average_price']:.2f}")
        elif event["type"] == "balance_update":
            print(f"      balances {event['balances']}")
    # A toy strategy: buy the dips, sell the first rise above 30 200.
    last = ex.ticker("BTC/USDT")["last"]
    if position == 0 and last < 30_100:
        ex.place_order(OrderRequest.market_buy("BTC/USDT", "0.5"))
        position = 0.5
    elif position > 0 and last > 30_200:
        ex.place_order(OrderRequest.market_sell("BTC/USDT", position))
        position = 0.0

print("final balances:", ex.balances())
