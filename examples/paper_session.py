"""A paper trading session: seed balances, set a price, trade, cancel, read the events.

Run with `make demo` (or `python examples/paper_session.py` once the package is installed).
"""

from pprint import pprint

from tolvan_exchange import Exchange, OrderRequest

# An offline account with 10 000 USDT, a 10 bps taker fee and 5 bps slippage.
ex = Exchange.paper({"USDT": 10_000.0}, taker_bps=10.0, slippage_bps=5.0)
print("backend:", ex.name())
print("balances:", ex.balances())

# Paper accounts have no market data of their own: set the mark to fill against.
ex.set_price("BTC/USDT", 30_000.0)
print("ticker:", ex.ticker("BTC/USDT"))

# A market buy fills at once, at the mark moved by the slippage, paying the fee.
buy = OrderRequest.market_buy("BTC/USDT", "0.1")
print("\nrequest:", buy)
print("filled:")
pprint(ex.place_order(buy), sort_dicts=False)

# A limit buy below the mark rests and reserves its funds until cancelled.
limit = OrderRequest.limit_buy("BTC/USDT", "0.05", 25_000).with_client_order_id("dip-buy")
resting = ex.place_order(limit)
print("\nresting:", resting["id"], resting["status"], "at", resting["price"])
print("open orders:", [o["id"] for o in ex.open_orders("BTC/USDT")])
print("balances (1250 USDT reserved):", ex.balances())

ex.cancel_order("BTC/USDT", resting["id"])
print("after cancel:", ex.query_order("BTC/USDT", resting["id"])["status"])

# Every change was queued as an event; poll_events drains them in order.
print("\nevents:")
for event in ex.poll_events():
    print(" ", event)

# Failures from the account arrive as ValueError with a readable text.
try:
    ex.place_order(OrderRequest.market_buy("BTC/USDT", 100))
except ValueError as exc:
    print("\nrefused:", exc)
