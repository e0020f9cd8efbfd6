"""Exchange over the paper and replay accounts: results as dicts, backend errors as ValueError."""

import pytest

import tolvan_exchange as te
from conftest import exact, expect_note, notes

OR = te.OrderRequest
ORDER_KEYS = ["id", "client_order_id", "symbol", "side", "status", "quantity", "filled_quantity",
              "price", "average_price"]


def order(id, side="buy", status="filled", quantity=1.0, filled=None, price=None, average=None,
          client_order_id=None, symbol="BTC/USDT"):
    return {"id": id, "client_order_id": client_order_id, "symbol": symbol, "side": side, "status": status,
            "quantity": quantity, "filled_quantity": quantity if filled is None else filled,
            "price": price, "average_price": average}


def test_paper_balances_and_name():
    ex = te.Exchange.paper({"USDT": 1000.0, "usdt": 5.0})
    assert ex.name() == "paper"
    assert ex.balances() == {"USDT": 1000.0, "usdt": 5.0}
    assert te.Exchange.paper({}).balances() == {}


def test_paper_market_buy_pays_slippage_and_fee():
    ex = te.Exchange.paper({"USDT": 1000.0}, taker_bps=10.0, slippage_bps=10.0)
    ex.set_price("BTC/USDT", 100.0)
    placed = ex.place_order(OR.market_buy("BTC/USDT", 2))
    assert list(placed) == ORDER_KEYS
    assert placed == order("paper-1", quantity=2.0, average=100.1)
    assert ex.balances() == {"USDT": 1000.0 - 200.4002, "BTC": 2.0}
    events = ex.poll_events()
    assert [list(e) for e in events] == [["type", "order"], ["type", "balances"]]
    assert events == [{"type": "order_update", "order": placed},
                      {"type": "balance_update", "balances": {"USDT": 799.5998, "BTC": 2.0}}]
    assert ex.poll_events() == []


def test_paper_resting_limit_cancel_and_lookups(paper):
    resting = paper.place_order(OR.limit_buy("btc/usdt", 2, 90).with_client_order_id("mine"))
    assert resting == order("paper-1", status="new", quantity=2.0, filled=0.0, price=90.0, client_order_id="mine")
    sold = paper.place_order(OR.limit_sell("BTC/USDT", "0.5", 100))
    assert sold == order("paper-2", side="sell", quantity=0.5, price=100.0, average=100.0)
    assert paper.balances() == {"USDT": 10000.0 - 180 + 50, "BTC": 0.5}
    assert paper.open_orders() == [resting]
    assert paper.open_orders(None) == [resting]
    assert paper.open_orders("ETH/USDT") == []
    assert paper.query_order("BTC/USDT", "paper-2") == sold
    paper.poll_events()

    assert paper.cancel_order("BTC/USDT", "paper-1") is None
    canceled = dict(resting, status="canceled")
    assert paper.poll_events() == [{"type": "order_update", "order": canceled},
                                   {"type": "balance_update", "balances": {"USDT": 10050.0, "BTC": 0.5}}]
    assert paper.open_orders() == []
    assert paper.query_order("BTC/USDT", "paper-1") == canceled


def test_paper_ticker(paper):
    ticker = paper.ticker("btc/usdt")
    assert list(ticker) == ["symbol", "last", "bid", "ask", "volume", "timestamp"]
    assert ticker == {"symbol": "BTC/USDT", "last": 100.0, "bid": 100.0, "ask": 100.0, "volume": 0.0,
                      "timestamp": 0}
    assert type(ticker["timestamp"]) is int


@pytest.mark.parametrize("call, message", [
    (lambda ex: ex.place_order(OR.market_buy("ETH/USDT", 1)), "not found: no paper price set for ETH/USDT"),
    (lambda ex: ex.place_order(OR.market_buy("BTC/USDT", 0)), "invalid order: quantity must be positive"),
    (lambda ex: ex.place_order(OR.market_buy("BTC/USDT", 1000)), "insufficient balance"),
    (lambda ex: ex.place_order(OR.market_buy("BTC/USDT", 1).post_only()),
     "order rejected by exchange (code post_only): post-only order would take liquidity"),
    (lambda ex: ex.place_order(OR.market_sell("BTC/USDT", 1).with_stop_price(90)),
     "invalid order: paper exchange supports only market and limit orders"),
    (lambda ex: ex.cancel_order("BTC/USDT", "paper-9"), "not found: no open paper order paper-9"),
    (lambda ex: ex.query_order("BTC/USDT", "nope"), "not found: no paper order nope"),
    (lambda ex: ex.ticker("ETH/USDT"), "not found: no paper price set for ETH/USDT"),
    (lambda ex: ex.klines("BTC/USDT", "1m", 10),
     "exchange error (code unsupported): paper exchange has no historical data; pair it with a live or replay feed"),
    (lambda ex: ex.order_book("BTC/USDT", 10),
     "exchange error (code unsupported): paper exchange has no depth feed; pair it with a live or replay feed"),
])
def test_backend_errors_are_value_errors_with_the_core_text(paper, call, message):
    with pytest.raises(ValueError, match=exact(message)) as info:
        call(paper)
    assert notes(info) == []
    assert info.value.args == (message,)


def test_refused_order_changes_nothing(paper):
    with pytest.raises(ValueError):
        paper.place_order(OR.market_buy("BTC/USDT", 1000))
    assert paper.balances() == {"USDT": 10000.0, "BTC": 1.0}
    assert paper.poll_events() == []
    assert paper.place_order(OR.market_buy("BTC/USDT", 1))["id"] == "paper-1"


@pytest.mark.parametrize("mark", [-1.0, 0.0])
@pytest.mark.parametrize("request_", [OR.market_buy("BTC/USDT", 100), OR.market_sell("BTC/USDT", 1)])
def test_no_fill_at_a_mark_of_zero_or_below(mark, request_):
    ex = te.Exchange.paper({"USDT": 1000.0, "BTC": 1.0})
    ex.set_price("BTC/USDT", mark)
    with pytest.raises(ValueError, match=exact("invalid order: paper price for BTC/USDT is not positive")):
        ex.place_order(request_)
    assert ex.balances() == {"USDT": 1000.0, "BTC": 1.0}
    assert ex.poll_events() == []


@pytest.mark.parametrize("method", ["subscribe_trades", "subscribe_book", "subscribe_ticker"])
def test_subscriptions_are_accepted_and_checked(paper, method):
    assert getattr(paper, method)("eth/usdt") is None
    assert paper.poll_events() == []
    with pytest.raises(ValueError, match=exact("market must be 'BASE/QUOTE', got \"ETHUSDT\"")):
        getattr(paper, method)("ETHUSDT")


@pytest.mark.parametrize("call, exc, parameter", [
    (lambda ex: ex.place_order("BTC/USDT"), TypeError, "request"),
    (lambda ex: ex.cancel_order("BTC/USDT", 1), TypeError, "order_id"),
    (lambda ex: ex.open_orders(1), TypeError, "market"),
    (lambda ex: ex.klines("BTC/USDT", None, 1), TypeError, "interval"),
])
def test_argument_types_refused(paper, call, exc, parameter):
    with pytest.raises(exc) as info:
        call(paper)
    expect_note(info, parameter)


def test_place_order_names_the_expected_class(paper):
    with pytest.raises(TypeError, match=exact("'Credentials' object is not an instance of 'OrderRequest'")):
        paper.place_order(te.Credentials("k", "s"))


@pytest.mark.parametrize("make, message", [
    (lambda: te.Exchange.paper({"USDT": float("nan")}, maker_bps=float("nan")), "NaN is not a finite number"),
    (lambda: te.Exchange.paper({"USDT": 1.0}, slippage_bps=float("-inf")), "-inf is not a finite number"),
    (lambda: te.Exchange.paper({"USDT": 1e30}), "1" + "0" * 30 + " is not a finite number"),
    (lambda: te.Exchange.replay_trades("BTC/USDT", [1.0, float("inf")], {}), "inf is not a finite number"),
    (lambda: te.Exchange.replay_trades("BTCUSDT", [float("nan")], {}, maker_bps=float("nan")),
     "market must be 'BASE/QUOTE', got \"BTCUSDT\""),
    (lambda: te.Exchange.replay_trades("BTC/USDT", [float("nan")], {"USDT": float("inf")}),
     "inf is not a finite number"),
])
def test_constructor_refusals(make, message):
    with pytest.raises(ValueError, match=exact(message)) as info:
        make()
    assert notes(info) == []


def test_replay_tape_is_checked_before_the_market_text():
    with pytest.raises(TypeError, match="a str cannot be taken as a list") as info:
        te.Exchange.replay_trades("BTCUSDT", "abc", {})
    expect_note(info, "tape")


def test_set_price(paper):
    paper.set_price("eth/usdt", 2000)
    assert paper.ticker("ETH/USDT")["last"] == 2000.0
    with pytest.raises(ValueError, match=exact("inf is not a finite number")):
        paper.set_price("ETH/USDT", float("inf"))
    with pytest.raises(ValueError, match=exact("market must be 'BASE/QUOTE', got \"ETH\"")):
        paper.set_price("ETH", 1.0)


def test_set_price_is_paper_only():
    ex = te.Exchange.replay_trades("BTC/USDT", [100.0], {})
    for market in ("BTC/USDT", "malformed"):
        with pytest.raises(ValueError, match=exact("set_price is only supported on a paper exchange")):
            ex.set_price(market, 1.0)
    with pytest.raises(TypeError) as info:
        ex.set_price("BTC/USDT", "1.0")
    expect_note(info, "price")


def trade(price, ts, symbol="BTC/USDT"):
    return {"type": "trade", "symbol": symbol, "price": price, "quantity": 1.0, "side": "buy", "timestamp": ts}


def test_replay_plays_one_tape_trade_per_poll():
    ex = te.Exchange.replay_trades("btc/usdt", [100.0, 101.5, 102.0], {"USDT": 1000.0}, slippage_bps=10.0)
    assert ex.name() == "replay"
    with pytest.raises(ValueError, match=exact("not found: no paper price set for BTC/USDT")):
        ex.place_order(OR.market_buy("BTC/USDT", 1))
    first = ex.poll_events()
    assert first == [trade(100.0, 0)]
    assert list(first[0]) == ["type", "symbol", "price", "quantity", "side", "timestamp"]
    assert ex.poll_events() == [trade(101.5, 1)]
    placed = ex.place_order(OR.market_buy("BTC/USDT", 1))
    assert placed["average_price"] == pytest.approx(101.5 * 1.001)
    assert ex.poll_events() == [trade(102.0, 2),
                                {"type": "order_update", "order": placed},
                                {"type": "balance_update", "balances": ex.balances()}]
    assert ex.poll_events() == []
    assert ex.poll_events() == []
    assert ex.ticker("BTC/USDT")["last"] == 102.0


def test_replay_with_an_empty_tape():
    ex = te.Exchange.replay_trades("BTC/USDT", [], {"USDT": 1.0})
    assert ex.poll_events() == []
    assert ex.balances() == {"USDT": 1.0}
    with pytest.raises(ValueError, match="paper exchange has no historical data"):
        ex.klines("BTC/USDT", "1m", 1)


def test_update_events_show_their_own_account_and_order():
    """A placed order's dict and its later update event are equal but separate,
    whichever other accounts placed orders in between."""
    cheap = te.Exchange.paper({"USDT": 1000.0}, slippage_bps=10.0)
    dear = te.Exchange.paper({"USDT": 1000.0})
    cheap.set_price("BTC/USDT", 100.0)
    dear.set_price("BTC/USDT", 200.0)
    from_cheap = cheap.place_order(OR.market_buy("BTC/USDT", 1))
    expected_cheap = dict(from_cheap)
    from_cheap["status"] = "changed by the caller"
    from_dear = dear.place_order(OR.market_buy("BTC/USDT", 1))
    assert from_dear == order("paper-1", average=200.0)
    assert cheap.poll_events()[0]["order"] == expected_cheap == order("paper-1", average=100.1)
    events = dear.poll_events()
    assert events[0]["order"] == from_dear
    assert events[0]["order"] is not from_dear
    assert dear.poll_events() == []


def test_many_markets_and_assets_keep_their_own_texts():
    """More markets and assets than any result keeps texts for, and two
    markets whose texts differ only in where the "/" stands."""
    assets = [f"A{i}" for i in range(12)] + ["AB"]
    ex = te.Exchange.paper({"USDT": 1e6, "C": 5.0, "BC": 7.0})
    markets = [f"{a}/USDT" for a in assets] + ["AB/C", "A/BC"]
    for i, market in enumerate(markets):
        ex.set_price(market, 1.0 + i)
    for _ in range(2):
        for market in markets:
            assert ex.ticker(market)["symbol"] == market
    for market in markets[:len(assets)]:
        assert ex.place_order(OR.market_buy(market, 1))["symbol"] == market
    expected = {"USDT": 1e6 - sum(range(1, len(assets) + 1)), "C": 5.0, "BC": 7.0}
    expected.update((a, 1.0) for a in assets)
    assert ex.balances() == expected
