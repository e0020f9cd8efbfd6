"""Thread binding of client objects, the fatal-failure exception and the borrow counter."""

import sys
import threading

import pytest

import tolvan_exchange as te
from conftest import exact, expect_note, is_fatal


def run_in_thread(fn):
    """Runs fn on a new thread; returns what it raised (any BaseException) or None."""
    outcome = []

    def body():
        try:
            fn()
        except BaseException as exc:  # noqa: B036 - the fatal exception is no Exception
            outcome.append(exc)
        else:
            outcome.append(None)

    t = threading.Thread(target=body)
    t.start()
    t.join()
    return outcome[0]


def test_call_from_another_thread_is_fatal_and_escapes_except_exception(paper):
    caught_by_exception_handler = []

    def call():
        try:
            paper.balances()
        except Exception as exc:  # must not catch the fatal failure
            caught_by_exception_handler.append(exc)

    exc = run_in_thread(call)
    assert caught_by_exception_handler == []
    assert is_fatal(exc)
    assert "_tolvan_exchange::PyExchange is unsendable, but sent to another thread" in exc.args[0]
    assert len(exc.args) == 1
    # The object is untouched and still serves its own thread.
    assert paper.balances() == {"USDT": 10000.0, "BTC": 1.0}
    assert paper.place_order(te.OrderRequest.market_buy("BTC/USDT", 1))["status"] == "filled"


def test_thread_check_comes_after_binding(paper):
    # A missing argument is reported before the thread is looked at.
    assert isinstance(run_in_thread(lambda: paper.ticker()), TypeError)
    assert is_fatal(run_in_thread(lambda: paper.ticker("BTC/USDT")))
    assert is_fatal(run_in_thread(lambda: paper.name()))


def test_value_classes_work_on_any_thread():
    req = te.OrderRequest.market_buy("BTC/USDT", 1)
    made = []
    assert run_in_thread(lambda: made.append(repr(req.with_stp("expire_both")))) is None
    assert "stp=expire_both" in made[0]


@pytest.fixture
def unraisable(monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: seen.append((u.exc_type, str(u.exc_value))))
    return seen


def test_dropping_a_client_on_another_thread_is_reported(unraisable):
    holder = [te.Exchange.paper({"USDT": 1.0})]
    assert run_in_thread(holder.clear) is None
    assert unraisable == [
        (RuntimeError, "_tolvan_exchange::PyExchange is unsendable, but is being dropped on another thread")]


def test_an_exchange_belongs_to_the_thread_that_made_it(unraisable):
    made = []
    assert run_in_thread(lambda: made.append(te.Exchange.paper({"USDT": 1.0}))) is None
    try:
        made[0].balances()
    except BaseException as exc:  # noqa: B036
        assert is_fatal(exc)
    else:
        pytest.fail("no exception")
    made.clear()  # its thread is gone: dropped here, reported, not released
    assert unraisable == [
        (RuntimeError, "_tolvan_exchange::PyExchange is unsendable, but is being dropped on another thread")]


def test_dropping_a_value_on_another_thread_is_silent(unraisable):
    holder = [te.OrderRequest.market_buy("BTC/USDT", 1), te.Credentials("k", "s")]
    assert run_in_thread(holder.clear) is None
    assert unraisable == []


class Reenter:
    """A price whose float conversion calls back into the object being called."""

    def __init__(self, call):
        self.call = call

    def __float__(self):
        self.call()
        return 1.0


@pytest.mark.parametrize("inner, message", [
    (lambda ex: ex.balances(), "Already borrowed"),
    (lambda ex: ex.name(), "Already mutably borrowed"),
])
def test_reentrant_call_meets_the_borrow_counter(paper, inner, message):
    with pytest.raises(RuntimeError, match=exact(message)) as info:
        paper.set_price("BTC/USDT", Reenter(lambda: inner(paper)))
    expect_note(info, "price")
    # The use is given back: the object works afterwards.
    assert paper.name() == "paper"
    paper.set_price("BTC/USDT", 5.0)
    assert paper.ticker("BTC/USDT")["last"] == 5.0


def test_shared_uses_nest():
    req = te.OrderRequest.market_buy("BTC/USDT", 1)
    # A builder holds a shared use while its argument converts; text form and
    # further builders (also shared) still work inside.
    seen = []

    class Stop:
        def __float__(self):
            seen.append(repr(req.reduce_only()))
            return 90.0

    assert "stop_price=90" in repr(req.with_stop_price(Stop()))
    assert "reduce_only=true" in seen[0]


@pytest.mark.parametrize("cls, call", [
    ("UserData", lambda c: c.poll_events()),
    ("WsExecution", lambda c: c.cancel_order_ws("BTC/USDT", "1")),
    ("Derivatives", lambda c: c.positions()),
    ("AdvancedOrders", lambda c: c.cancel_batch("BTC/USDT", [])),
])
def test_live_clients_belong_to_their_thread(cls, call):
    client = getattr(te, cls).connect("binance", te.Credentials("k", "s"))
    exc = run_in_thread(lambda: call(client))
    assert is_fatal(exc)
    assert f"_tolvan_exchange::Py{cls} is unsendable, but sent to another thread" in exc.args[0]


def test_live_client_calls_are_exclusive():
    client = te.AdvancedOrders.connect("binance", te.Credentials("k", "s"))
    with pytest.raises(RuntimeError, match=exact("Already borrowed")) as info:
        client.amend_order("BTC/USDT", "1", Reenter(lambda: client.cancel_batch("BTC/USDT", [])))
    expect_note(info, "new_price")
