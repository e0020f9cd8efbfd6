"""Python-level throughput of the offline accounts, beside a pure-Python baseline.

Measures, from Python:
  * paper `place_order` + `poll_events` round trips per second (a market order
    that fills, then draining its order and balance events as dicts);
  * replay events per second, polling a recorded trade tape as dicts, without
    and with building the tape from its list of prices;
  * building a one-million-trade tape, beside building the list of floats it
    comes from.
Each is compared with a plain-Python implementation of the same work using
`decimal.Decimal` (the tape with the list), and the ratio is printed. The two
sides of a row run interleaved, best of a few runs each, timed in the
process's own CPU time, so that a machine busy with other work slows both
alike. Run by `make bench`.
"""

import time
from decimal import Decimal

from tolvan_exchange import Exchange, OrderRequest

ROUND_TRIPS = 20_000
TAPE = 100_000
BIG_TAPE = 1_000_000
REPEATS = 5


def best_rates(ours, pure, count):
    """Best of a few interleaved runs of each side, as operations per second."""
    best = [float("inf"), float("inf")]
    for _ in range(REPEATS):
        for side, make in enumerate((ours, pure)):
            run = make()
            start = time.process_time()
            run()
            best[side] = min(best[side], time.process_time() - start)
    return count / best[0], count / best[1]


def tape_prices(count):
    return [30_000.0 + (i % 100) * 0.5 for i in range(count)]


# ---- the module ----

def paper_module():
    ex = Exchange.paper({"USDT": 1e12, "BTC": 1e6}, taker_bps=10.0, slippage_bps=5.0)
    ex.set_price("BTC/USDT", 30_000.0)
    buy = OrderRequest.market_buy("BTC/USDT", "0.01")
    sell = OrderRequest.market_sell("BTC/USDT", "0.01")

    def loop():
        place, poll = ex.place_order, ex.poll_events
        for i in range(ROUND_TRIPS):
            place(buy if i & 1 else sell)
            poll()
    return loop


def replay_module():
    ex = Exchange.replay_trades("BTC/USDT", tape_prices(TAPE), {"USDT": 1.0})

    def loop():
        poll = ex.poll_events
        for _ in range(TAPE):
            poll()
    return loop


def replay_module_built():
    prices = tape_prices(TAPE)

    def loop():
        poll = Exchange.replay_trades("BTC/USDT", prices, {"USDT": 1.0}).poll_events
        for _ in range(TAPE):
            poll()
    return loop


def tape_module():
    prices = tape_prices(BIG_TAPE)

    def build():
        Exchange.replay_trades("BTC/USDT", prices, {"USDT": 1.0})
    return build


def tape_list():
    def build():
        tape_prices(BIG_TAPE)
    return build


# ---- the same work in plain Python with decimal.Decimal ----

class PurePaper:
    """The paper account's fill path: marks, slippage, taker fee, balances, events."""

    def __init__(self, balances, taker_bps, slippage_bps):
        self.free = {a: Decimal(repr(v)) for a, v in balances.items()}
        self.locked = {a: Decimal(0) for a in balances}
        self.taker = Decimal(repr(taker_bps)) / 10000
        self.slippage = Decimal(repr(slippage_bps)) / 10000
        self.marks = {}
        self.orders = {}
        self.events = []
        self.counter = 0

    def set_price(self, market, price):
        self.marks[tuple(market.upper().split("/", 1))] = Decimal(repr(price))

    def place_order(self, req):
        base, quote, side, qty = req
        if qty <= 0:
            raise ValueError("invalid order: quantity must be positive")
        mark = self.marks.get((base, quote))
        if mark is None:
            raise ValueError(f"not found: no paper price set for {base}/{quote}")
        fill = mark * (1 + self.slippage if side == "buy" else 1 - self.slippage)
        notional = qty * fill
        fee = notional * self.taker
        if side == "buy":
            if self.free.get(quote, Decimal(0)) < notional + fee:
                raise ValueError("insufficient balance")
            self.free[quote] -= notional + fee
            self.free[base] = self.free.get(base, Decimal(0)) + qty
        else:
            if self.free.get(base, Decimal(0)) < qty:
                raise ValueError("insufficient balance")
            self.free[base] -= qty
            self.free[quote] = self.free.get(quote, Decimal(0)) + notional - fee
        self.counter += 1
        order = (f"paper-{self.counter}", None, f"{base}/{quote}", side, "filled", qty, qty, None, fill)
        self.orders[order[0]] = order
        self.events.append(("order", order))
        self.events.append(("balances", sorted(self.free.items())))
        return self.order_dict(order)

    @staticmethod
    def order_dict(o):
        return {"id": o[0], "client_order_id": o[1], "symbol": o[2], "side": o[3], "status": o[4],
                "quantity": float(o[5]), "filled_quantity": float(o[6]),
                "price": None if o[7] is None else float(o[7]), "average_price": float(o[8])}

    def poll_events(self):
        out = []
        for kind, payload in self.events:
            if kind == "order":
                out.append({"type": "order_update", "order": self.order_dict(payload)})
            else:
                out.append({"type": "balance_update", "balances": {a: float(v) for a, v in payload}})
        self.events.clear()
        return out


def paper_pure():
    ex = PurePaper({"USDT": 1e12, "BTC": 1e6}, 10.0, 5.0)
    ex.set_price("BTC/USDT", 30_000.0)
    buy = ("BTC", "USDT", "buy", Decimal("0.01"))
    sell = ("BTC", "USDT", "sell", Decimal("0.01"))

    def loop():
        place, poll = ex.place_order, ex.poll_events
        for i in range(ROUND_TRIPS):
            place(buy if i & 1 else sell)
            poll()
    return loop


class PureReplay:
    """One tape trade per poll, moving the mark, then the queued trading events."""

    def __init__(self, market, tape, paper):
        base, quote = market.upper().split("/", 1)
        self.symbol = f"{base}/{quote}"
        self.key = (base, quote)
        self.tape = [(Decimal(repr(p)), Decimal(1), i) for i, p in enumerate(tape)]
        self.cursor = 0
        self.paper = paper

    def poll_events(self):
        out = []
        if self.cursor < len(self.tape):
            price, qty, ts = self.tape[self.cursor]
            self.cursor += 1
            self.paper.marks[self.key] = price
            out.append({"type": "trade", "symbol": self.symbol, "price": float(price), "quantity": float(qty),
                        "side": "buy", "timestamp": ts})
        out.extend(self.paper.poll_events())
        return out


def replay_pure():
    ex = PureReplay("BTC/USDT", tape_prices(TAPE), PurePaper({"USDT": 1.0}, 0.0, 0.0))

    def loop():
        poll = ex.poll_events
        for _ in range(TAPE):
            poll()
    return loop


def replay_pure_built():
    prices = tape_prices(TAPE)

    def loop():
        poll = PureReplay("BTC/USDT", prices, PurePaper({"USDT": 1.0}, 0.0, 0.0)).poll_events
        for _ in range(TAPE):
            poll()
    return loop


def main():
    rows = [
        ("paper place_order + poll_events", "round trips/s", "pure Python",
         best_rates(paper_module, paper_pure, ROUND_TRIPS)),
        ("replay poll_events", "events/s", "pure Python", best_rates(replay_module, replay_pure, TAPE)),
        ("replay tape built and drained", "events/s", "pure Python",
         best_rates(replay_module_built, replay_pure_built, TAPE)),
        ("replay tape of 1M trades built", "trades/s", "float list", best_rates(tape_module, tape_list, BIG_TAPE)),
    ]
    print(f"{'benchmark':34} {'tolvan_exchange':>16} {'baseline':>14} {'ratio':>7}")
    for name, unit, baseline, (ours, pure) in rows:
        print(f"{name:34} {ours:>16,.0f} {pure:>14,.0f} {ours / pure:>6.2f}x   "
              f"({unit}; {1e9 / ours:,.0f} ns vs {1e9 / pure:,.0f} ns; baseline: {baseline})")


if __name__ == "__main__":
    main()
