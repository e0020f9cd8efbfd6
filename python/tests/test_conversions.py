"""Argument conversions: decimals, market texts, floats, counts, sequences and dicts."""

import decimal
import re

import pytest

import tolvan_exchange as te
from conftest import FloatOnly, IndexOnly, exact, expect_note, is_fatal, notes

D = decimal.Decimal
MAX_COEFFICIENT = 2**96 - 1


def quantity_text(value):
    """The decimal a quantity argument became, as the request's text form shows it."""
    text = repr(te.OrderRequest.market_buy("BTC/USDT", value))
    return re.search(r"quantity=([^,]*),", text).group(1)


def plain(x):
    """A float in the shortest round-trip digits, positional notation."""
    return format(D(repr(x)), "f")


class SubDecimal(D):
    pass


class BadIndex:
    def __index__(self):
        raise LookupError("index refused")


@pytest.mark.parametrize("value, text", [
    ("1.50", "1.50"),
    ("-0.010", "-0.010"),
    ("1e-7", "0.0000001"),
    ("2.5E3", "2500"),
    (3, "3"),
    (0, "0"),
    (2**63, "9223372036854775808"),
    (-(2**64), "-18446744073709551616"),
    (MAX_COEFFICIENT, "79228162514264337593543950335"),
    (-MAX_COEFFICIENT, "-79228162514264337593543950335"),
    (IndexOnly(7), "7"),
    (1.5, "1.5"),
    (0.1 + 0.2, "0.3"),
    (2 / 3, "0.666666666666667"),
    (99999.99999999999, "100000"),
    (FloatOnly(2.25), "2.25"),
    (D("1.50"), "1.50"),
    (D("1E+2"), "100"),
    (D("-3"), "-3"),
    # A subclass of Decimal is not decimal.Decimal: it goes through its float form.
    (SubDecimal("1.50"), "1.5"),
], ids=repr)
def test_decimal_accepted(value, text):
    assert quantity_text(value) == text


@pytest.mark.parametrize("value, exc, message", [
    (True, ValueError, "expected a number, not a bool"),
    (False, ValueError, "expected a number, not a bool"),
    (None, ValueError, "expected a float, int, str or decimal.Decimal"),
    ([1], ValueError, "expected a float, int, str or decimal.Decimal"),
    (2**1100, ValueError, "expected a float, int, str or decimal.Decimal"),
    ("abc", ValueError, '"abc" is not a decimal number'),
    ("", ValueError, '"" is not a decimal number'),
    (" 1", ValueError, '" 1" is not a decimal number'),
    ('1"\\\t\n', ValueError, '"1\\"\\\\\\t\\n" is not a decimal number'),
    (float("nan"), ValueError, "NaN is not a finite number"),
    (float("inf"), ValueError, "inf is not a finite number"),
    (float("-inf"), ValueError, "-inf is not a finite number"),
    (1e30, ValueError, "1" + "0" * 30 + " is not a finite number"),
    (2**96, ValueError, "79228162514264337593543950336 does not fit a decimal"),
    (-(2**96), ValueError, "-79228162514264337593543950336 does not fit a decimal"),
    (2**127 - 1, ValueError, f"{2**127 - 1} does not fit a decimal"),
    (-(2**127), ValueError, f"{-(2**127)} does not fit a decimal"),
    # Beyond the 128-bit range an int is taken as a float.
    (2**127, ValueError, f"{plain(float(2**127))} is not a finite number"),
    (-(2**200), ValueError, f"-{plain(float(2**200))} is not a finite number"),
    (D("NaN"), ValueError, '"NaN" is not a finite decimal'),
    (D("-Infinity"), ValueError, '"-Infinity" is not a finite decimal'),
    (D("sNaN"), ValueError, '"sNaN" is not a finite decimal'),
    (D("1E+40"), ValueError, '"1E+40" is not a finite decimal'),
    (BadIndex(), LookupError, "index refused"),
], ids=repr)
def test_decimal_refused(value, exc, message):
    with pytest.raises(exc, match=exact(message)) as info:
        te.OrderRequest.market_buy("BTC/USDT", value)
    expect_note(info, "quantity")


def test_each_decimal_argument_is_named():
    with pytest.raises(ValueError) as info:
        te.OrderRequest.limit_sell("BTC/USDT", 1, "x")
    expect_note(info, "price")
    req = te.OrderRequest.market_buy("BTC/USDT", 1)
    with pytest.raises(ValueError, match=exact("expected a float, int, str or decimal.Decimal")) as info:
        req.with_stop_price(None)
    expect_note(info, "stop_price")


@pytest.mark.parametrize("market, shown", [
    ("BTC/USDT", "BTC/USDT"),
    ("btc/usdt", "BTC/USDT"),
    ("a/b/c", "A/B/C"),
    ("ßtc/usdt", "ßTC/USDT"),
])
def test_market_accepted(market, shown):
    assert repr(te.OrderRequest.market_buy(market, 1)).startswith(f"OrderRequest(market={shown}, ")


@pytest.mark.parametrize("market", ["/USDT", "BTC/", "BTCUSDT", "BTC-USDT", "", "/", "a\nb"])
def test_market_refused_without_note(market):
    quoted = '"' + market.replace("\n", "\\n") + '"'
    with pytest.raises(ValueError, match=exact(f"market must be 'BASE/QUOTE', got {quoted}")) as info:
        te.OrderRequest.market_buy(market, 1)
    assert notes(info) == []


def test_numbers_are_converted_before_the_market_text_is_checked():
    with pytest.raises(ValueError, match="is not a decimal number"):
        te.OrderRequest.market_buy("BTCUSDT", "x")


@pytest.mark.parametrize("value", [1, b"BTC/USDT", ["BTC/USDT"], None])
def test_text_refused(value):
    with pytest.raises(TypeError, match=exact(f"'{type(value).__name__}' object is not an instance of 'str'")) as info:
        te.OrderRequest.market_buy(value, 1)
    expect_note(info, "market")


def test_str_subclass_is_text():
    class Market(str):
        pass
    assert repr(te.OrderRequest.market_buy(Market("eth/btc"), 1)).startswith("OrderRequest(market=ETH/BTC,")


@pytest.mark.parametrize("count", [0, 1, 4294967295, True, IndexOnly(3)], ids=repr)
def test_count_accepted(paper, count):
    # A count that passes reaches the backend, which has no candles.
    with pytest.raises(ValueError, match="paper exchange has no historical data"):
        paper.klines("BTC/USDT", "1m", count)
    with pytest.raises(ValueError, match="paper exchange has no depth feed"):
        paper.order_book("BTC/USDT", count)


@pytest.mark.parametrize("count, exc, message", [
    (-1, OverflowError, "out of range integral type conversion attempted"),
    (4294967296, OverflowError, "out of range integral type conversion attempted"),
    (IndexOnly(-5), OverflowError, "out of range integral type conversion attempted"),
    (2**64, OverflowError, None),
    (5.0, TypeError, None),
    ("5", TypeError, None),
    (None, TypeError, None),
], ids=repr)
def test_count_refused(paper, count, exc, message):
    with pytest.raises(exc, match=exact(message) if message else None) as info:
        paper.klines("BTC/USDT", "1m", count)
    expect_note(info, "limit")
    with pytest.raises(exc) as info:
        paper.order_book("BTC/USDT", count)
    expect_note(info, "depth")


@pytest.mark.parametrize("price", [101, 101.0, IndexOnly(101), FloatOnly(101.0), D("101")], ids=repr)
def test_float_accepted(paper, price):
    paper.set_price("BTC/USDT", price)
    assert paper.ticker("BTC/USDT")["last"] == 101.0


@pytest.mark.parametrize("price", ["101", None, b"101", [101.0]], ids=repr)
def test_float_refused(paper, price):
    with pytest.raises(TypeError) as info:
        paper.set_price("BTC/USDT", price)
    expect_note(info, "price")


@pytest.mark.parametrize("tape, prices", [
    ([], []),
    ((100.0, 101.5), [100.0, 101.5]),
    ([100, IndexOnly(7)], [100.0, 7.0]),
    (range(3), [0.0, 1.0, 2.0]),
], ids=repr)
def test_sequence_accepted(tape, prices):
    ex = te.Exchange.replay_trades("BTC/USDT", tape, {})
    played = [e["price"] for _ in prices for e in ex.poll_events()]
    assert played == prices
    assert ex.poll_events() == []


@pytest.mark.parametrize("tape, exc, message", [
    ("abc", TypeError, "a str cannot be taken as a list; pass a list or tuple"),
    (5, TypeError, "'int' object is not an instance of 'Sequence'"),
    ({1.0: 2.0}, TypeError, "'dict' object is not an instance of 'Sequence'"),
    ((p for p in [1.0]), TypeError, "'generator' object is not an instance of 'Sequence'"),
    ({1.0, 2.0}, TypeError, "'set' object is not an instance of 'Sequence'"),
    ([1.0, "2"], TypeError, None),
], ids=repr)
def test_sequence_refused(tape, exc, message):
    with pytest.raises(exc, match=exact(message) if message else None) as info:
        te.Exchange.replay_trades("BTC/USDT", tape, {})
    expect_note(info, "tape")


def test_sequence_error_while_iterating_passes_through():
    class Exploding:
        def __len__(self):
            raise RuntimeError("no length")  # an unknown length is ignored

        def __getitem__(self, i):
            if i == 0:
                return 100.0
            raise KeyError("boom")

    with pytest.raises(KeyError) as info:
        te.Exchange.replay_trades("BTC/USDT", Exploding(), {})
    expect_note(info, "tape")


def test_dict_accepted():
    class Balances(dict):
        pass
    ex = te.Exchange.paper(Balances(USDT=1000, BTC=IndexOnly(2)))
    assert ex.balances() == {"USDT": 1000.0, "BTC": 2.0}


@pytest.mark.parametrize("balances, message", [
    ([("USDT", 1.0)], "'list' object is not an instance of 'dict'"),
    ({1: 1.0}, "'int' object is not an instance of 'str'"),
    ({"USDT": "1"}, None),
    ({"USDT": None}, None),
], ids=repr)
def test_dict_refused(balances, message):
    with pytest.raises(TypeError, match=exact(message) if message else None) as info:
        te.Exchange.paper(balances)
    expect_note(info, "balances")


@pytest.mark.parametrize("change, message", [
    (lambda d: d.__setitem__("ETH", 1.0), "dictionary changed size during iteration"),
    # Same size, but one key more is met than the dict held.
    (lambda d: (d.pop("USDT"), d.__setitem__("ETH", 1.0)), "dictionary keys changed during iteration"),
])
def test_dict_changed_while_converted_is_fatal(change, message):
    balances = {}

    class Sneaky:
        def __float__(self):
            change(balances)
            return 1.0

    balances.update(USDT=Sneaky(), BTC=1.0)
    try:
        te.Exchange.paper(balances)
    except BaseException as exc:  # noqa: B036 - the fatal exception is no Exception
        assert is_fatal(exc)
        assert exc.args == (message,)
    else:
        pytest.fail("no exception")
