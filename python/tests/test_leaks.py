"""No reference or memory leaks on the paper order path.

tracemalloc cannot see the C++ allocations, so the process's resident size is
measured (with a generous margin against allocator noise), together with the
interpreter's count of allocated blocks, which catches a leaked Python object
exactly.
"""

import gc
import os
import sys

import tolvan_exchange as te

PAGE = os.sysconf("SC_PAGE_SIZE")


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


def session(orders):
    """Places, polls, queries and cancels on a fresh account (an account keeps every order it accepted)."""
    ex = te.Exchange.paper({"USDT": 1e9, "BTC": 1e3}, taker_bps=5.0, slippage_bps=2.0)
    ex.set_price("BTC/USDT", 100.0)
    buy = te.OrderRequest.market_buy("BTC/USDT", "0.01")
    rest = te.OrderRequest.limit_buy("BTC/USDT", 1, 50.0).with_client_order_id("c-1")
    for _ in range(orders):
        ex.place_order(buy)
        order_id = ex.place_order(rest)["id"]
        ex.query_order("BTC/USDT", order_id)
        ex.cancel_order("BTC/USDT", order_id)
        ex.poll_events()
    ex.balances()
    ex.open_orders()
    try:
        ex.cancel_order("BTC/USDT", "missing")  # the error path too
    except ValueError:
        pass


def measure(rounds):
    gc.collect()
    blocks, rss = sys.getallocatedblocks(), resident_bytes()
    for _ in range(rounds):
        session(200)
    gc.collect()
    return sys.getallocatedblocks() - blocks, resident_bytes() - rss


def test_memory_stays_flat_over_thousands_of_orders():
    measure(5)  # warm-up: caches, interned keys, allocator arenas
    blocks, rss = measure(50)  # 50 accounts: 20 000 placements, 10 000 cancels
    assert blocks < 200, f"{blocks} Python blocks left behind"
    # Flat in practice (0 bytes); a leak of one small allocation per order
    # (64 bytes) grows it by about 2.6 MB over this run.
    assert rss < 1024 * 1024, f"resident size grew by {rss} bytes"


def test_arguments_keep_their_reference_counts(paper):
    market, order_id, interval = "BTC/USDT", "paper-1", "1m"
    quantity = 10**20  # a big int takes the 128-bit path
    request = te.OrderRequest.limit_buy(market, "0.5", 50.0)
    balances = {"USDT": 1.0}
    tape = [100.0, 101.0]
    watched = [market, order_id, interval, quantity, request, balances, tape]
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(100):
        te.OrderRequest.market_buy(market, quantity)
        paper.place_order(request)
        paper.query_order(market, order_id)
        te.Exchange.paper(balances)
        te.Exchange.replay_trades(market, tape, balances).poll_events()
        for bad in (lambda: paper.klines(market, interval, 1), lambda: te.OrderRequest.market_buy(market, "x")):
            try:
                bad()
            except ValueError:
                pass
    assert [sys.getrefcount(o) for o in watched] == before


def test_live_clients_release_their_transports():
    """Every connect builds an HTTPS client (a few hundred KB with its buffers);
    dropping the object, or a refused connect, must give it all back."""
    creds = te.Credentials("k", "s")

    def cycle(rounds):
        for _ in range(rounds):
            te.Exchange.connect("binance", creds)
            for cls in (te.UserData, te.WsExecution, te.AdvancedOrders):
                cls.connect("binance", creds, futures=True)
            te.Derivatives.connect("binance", creds)
            try:
                te.UserData.connect("coinbase", creds)  # built, then refused by name
            except ValueError:
                pass

    cycle(20)
    gc.collect()
    rss = resident_bytes()
    cycle(200)
    gc.collect()
    grown = resident_bytes() - rss
    # 1 200 transport sets: one leaked per client would grow it by far more.
    assert grown < 8 * 1024 * 1024, f"resident size grew by {grown} bytes"
