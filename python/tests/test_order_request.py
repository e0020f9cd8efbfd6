"""OrderRequest constructors, builders and text form; Credentials."""

import pytest

import tolvan_exchange as te
from conftest import exact, expect_note

OR = te.OrderRequest


def text(**fields):
    base = dict(market="BTC/USDT", side="buy", type="market", quantity="1", price="None",
                stop_price="None", time_in_force="GTC", client_order_id="None",
                reduce_only="false", post_only="false", stp="none")
    base.update(fields)
    return "OrderRequest(" + ", ".join(f"{k}={v}" for k, v in base.items()) + ")"


def test_text_form_of_a_limit_order():
    assert repr(OR.limit_buy("btc/usdt", "0.5", 30000)) == (
        "OrderRequest(market=BTC/USDT, side=buy, type=limit, quantity=0.5, price=30000, stop_price=None, "
        "time_in_force=GTC, client_order_id=None, reduce_only=false, post_only=false, stp=none)")


@pytest.mark.parametrize("make, expected", [
    (lambda: OR.market_buy("BTC/USDT", 1), text()),
    (lambda: OR.market_sell("eth/btc", "1.50"), text(market="ETH/BTC", side="sell", quantity="1.50")),
    (lambda: OR.market_buy("BTC/USDT", 1.5), text(quantity="1.5")),
    (lambda: OR.limit_sell("BTC/USDT", 0, -2), text(side="sell", type="limit", quantity="0", price="-2")),
    (lambda: OR.market_buy("BTC/USDT", 1).with_stop_price("90"), text(type="stop_market", stop_price="90")),
    (lambda: OR.limit_buy("BTC/USDT", 1, 95).with_stop_price(90),
     text(type="stop_limit", price="95", stop_price="90")),
    (lambda: OR.limit_buy("BTC/USDT", 1, 95).with_stop_price(90).with_stop_price("89.0"),
     text(type="stop_limit", price="95", stop_price="89.0")),
    (lambda: OR.market_buy("BTC/USDT", 1).with_time_in_force("ioc"), text(time_in_force="IOC")),
    (lambda: OR.market_buy("BTC/USDT", 1).with_time_in_force("Fok"), text(time_in_force="FOK")),
    (lambda: OR.market_buy("BTC/USDT", 1).with_time_in_force("gtc"), text()),
    (lambda: OR.market_buy("BTC/USDT", 1).with_client_order_id("abc"), text(client_order_id='Some("abc")')),
    (lambda: OR.market_buy("BTC/USDT", 1).with_client_order_id(""), text(client_order_id='Some("")')),
    (lambda: OR.market_buy("BTC/USDT", 1).with_client_order_id('a"b\n'), text(client_order_id='Some("a\\"b\\n")')),
    (lambda: OR.market_buy("BTC/USDT", 1).reduce_only(), text(reduce_only="true")),
    (lambda: OR.market_buy("BTC/USDT", 1).post_only().reduce_only(), text(reduce_only="true", post_only="true")),
    (lambda: OR.market_buy("BTC/USDT", 1).with_stp("EXPIRE_BOTH"), text(stp="expire_both")),
    (lambda: OR.market_buy("BTC/USDT", 1).with_stp("expire_maker").with_stp("None"), text()),
    (lambda: OR.market_buy("BTC/USDT", 1).with_stp("Expire_Taker"), text(stp="expire_taker")),
])
def test_builders(make, expected):
    assert repr(make()) == expected


def test_builders_return_new_objects_and_leave_the_original():
    original = OR.limit_buy("BTC/USDT", 1, 95)
    before = repr(original)
    derived = [original.with_stop_price(90), original.with_time_in_force("IOC"),
               original.with_client_order_id("x"), original.reduce_only(), original.post_only(),
               original.with_stp("expire_maker")]
    assert repr(original) == before
    assert all(d is not original and repr(d) != before for d in derived)


@pytest.mark.parametrize("call, message", [
    (lambda r: r.with_time_in_force("day"), 'unknown time-in-force "DAY"; expected GTC, IOC or FOK'),
    (lambda r: r.with_time_in_force(""), 'unknown time-in-force ""; expected GTC, IOC or FOK'),
    (lambda r: r.with_stp("expire-maker"),
     'unknown self-trade-prevention policy "expire-maker"; expected none, expire_maker, expire_taker or expire_both'),
])
def test_builder_texts_refused(call, message):
    with pytest.raises(ValueError, match=exact(message)):
        call(OR.market_buy("BTC/USDT", 1))


@pytest.mark.parametrize("call, parameter", [
    (lambda r: r.with_time_in_force(1), "tif"),
    (lambda r: r.with_stp(None), "stp"),
    (lambda r: r.with_client_order_id(5), "id"),
])
def test_builder_types_refused(call, parameter):
    with pytest.raises(TypeError, match="object is not an instance of 'str'") as info:
        call(OR.market_buy("BTC/USDT", 1))
    expect_note(info, parameter)


@pytest.mark.parametrize("args, kwargs", [
    (("k", "s"), {}),
    (("k", "s", None, None), {}),
    (("", ""), {"passphrase": "p", "private_key": "-----BEGIN EC PRIVATE KEY-----"}),
])
def test_credentials_accepted(args, kwargs):
    assert type(te.Credentials(*args, **kwargs)) is te.Credentials


@pytest.mark.parametrize("args, kwargs, parameter", [
    ((1, "s"), {}, "api_key"),
    (("k", b"s"), {}, "api_secret"),
    (("k", "s", 1), {}, "passphrase"),
    (("k", "s"), {"private_key": 1}, "private_key"),
])
def test_credentials_refused(args, kwargs, parameter):
    with pytest.raises(TypeError, match="object is not an instance of 'str'") as info:
        te.Credentials(*args, **kwargs)
    expect_note(info, parameter)
