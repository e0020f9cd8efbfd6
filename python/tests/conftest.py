import re
import sys

import pytest

import tolvan_exchange as te

HAS_NOTES = sys.version_info >= (3, 11)


def exact(text):
    """A pytest.raises `match` for the whole message (pytest appends the
    exception's notes to the text it matches; they are checked apart)."""
    return "^" + re.escape(text) + r"(\nwhile processing '\w+')?$"


def notes(excinfo):
    return getattr(excinfo.value, "__notes__", [])


def expect_note(excinfo, parameter):
    """A refused argument names its parameter where the interpreter has notes."""
    if HAS_NOTES:
        assert notes(excinfo) == [f"while processing '{parameter}'"]
    else:
        assert notes(excinfo) == []


def is_fatal(exc):
    return (
        type(exc).__name__ == "PanicException"
        and isinstance(exc, BaseException)
        and not isinstance(exc, Exception)
    )


@pytest.fixture
def paper():
    """A paper account with quote and base funds and a BTC/USDT mark of 100."""
    ex = te.Exchange.paper({"USDT": 10000.0, "BTC": 1.0})
    ex.set_price("BTC/USDT", 100.0)
    return ex


class IndexOnly:
    """An int-like object known only through __index__ (like numpy's ints)."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class FloatOnly:
    """A number known only through __float__."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value
