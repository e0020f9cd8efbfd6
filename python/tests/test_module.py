"""The import surface: names, classes, docstrings, signatures and argument binding."""

import inspect
import sys
import weakref

import pytest

import tolvan_exchange as te
from tolvan_exchange import _tolvan_exchange as mod
from conftest import exact

NAMES = ["__version__", "Credentials", "OrderRequest", "Exchange", "Derivatives",
         "AdvancedOrders", "UserData", "WsExecution"]
CLASSES = NAMES[1:]

CLASS_DOCS = {
    "Exchange": "A unified exchange client over the synchronous, pull-based API.\n\n"
                "Construct one with [`paper`](PyExchange::paper),\n"
                "[`replay_trades`](PyExchange::replay_trades) or [`connect`](PyExchange::connect);\n"
                "the methods are identical whichever backend you chose.",
    "UserData": "A live private user-data client. After `subscribe_user_data`, `poll_events`\n"
                "surfaces the account's own order and balance updates alongside the public\n"
                "market-data stream. Available on the eight trading venues.",
    "Credentials": "API credentials for a venue.",
    "Derivatives": "A live derivatives (futures/perpetual) client: positions, leverage, margin\n"
                   "mode and reduce-only close. Available on the eight venues with futures markets.",
    "WsExecution": "A live WebSocket order-API client: place and cancel orders over the venue's\n"
                   "WebSocket order API. Native on Binance/Bybit/OKX/Gate/Kraken; on Bitget,\n"
                   "KuCoin and HTX the methods raise (no WebSocket order-entry API \u2014 use REST).",
    "OrderRequest": "An order request, built with the market/limit constructors.",
    "AdvancedOrders": "A live advanced-orders client: amend, batch place/cancel and OCO. Available\n"
                      "on the eight trading venues (native where supported, else a documented error).",
}

# (class, method, text signature, documentation)
METHODS = [
    ("OrderRequest", "market_buy", "(market, quantity)", ""),
    ("OrderRequest", "market_sell", "(market, quantity)", ""),
    ("OrderRequest", "limit_buy", "(market, quantity, price)", ""),
    ("OrderRequest", "limit_sell", "(market, quantity, price)", ""),
    ("OrderRequest", "with_stop_price", "($self, stop_price)",
     "Rest until the market reaches `stop_price`, then fire.\n\n"
     "This is what turns a market order into a stop-loss and a limit order into\n"
     "a stop-limit. Without it the four constructors above were the whole\n"
     "surface, so a stop order -- the one the core has carried since #190 --\n"
     "could not be expressed from Python at all."),
    ("OrderRequest", "with_time_in_force", "($self, tif)",
     '`"GTC"` (rest until cancelled), `"IOC"` (fill what is possible now,\n'
     'cancel the rest) or `"FOK"` (fill entirely now or not at all).\n\n'
     "Case-insensitive. Raises `ValueError` on anything else rather than\n"
     "falling back to GTC, because a silent fallback is exactly the defect\n"
     "#195 fixed inside the core."),
    ("OrderRequest", "with_client_order_id", "($self, id)",
     "Attach a client order id, so a retried placement is recognised by the\n"
     "venue as the same order rather than placed twice."),
    ("OrderRequest", "reduce_only", "($self)", "Close-only: the order may not increase a position."),
    ("OrderRequest", "post_only", "($self)",
     "Maker-only: the order is cancelled rather than crossing the spread."),
    ("OrderRequest", "with_stp", "($self, stp)",
     'Self-trade prevention: `"none"`, `"expire_maker"`, `"expire_taker"` or\n'
     '`"expire_both"`. Case-insensitive; raises `ValueError` on anything else.'),
    ("Exchange", "paper", "(balances, maker_bps=0.0, taker_bps=0.0, slippage_bps=0.0)",
     "An offline paper account seeded from `balances` (asset -> amount), with\n"
     "optional maker/taker fees and slippage in basis points."),
    ("Exchange", "replay_trades",
     "(market, tape, balances, maker_bps=0.0, taker_bps=0.0, slippage_bps=0.0)",
     "A replay account driven by a recorded price `tape` of `market` trades,\n"
     "filling against a paper book seeded from `balances`."),
    ("Exchange", "connect",
     '(name, credentials, testnet=False, market="spot", margin_mode="cross", position_mode="one_way")',
     "A live client for the venue `name`, authenticated with `credentials`.\n"
     "See the module documentation for the ten supported venues."),
    ("Exchange", "name", "($self)",
     'The venue\'s lowercase identifier (`"paper"`, `"replay"`, `"binance"`, ...).'),
    ("Exchange", "set_price", "($self, market, price)",
     "Set the mark price a paper account fills against (paper backend only)."),
    ("Exchange", "place_order", "($self, request)",
     "Place an order; returns the resulting order as a dict. On HTX linear swaps the quantity is a number of "
     "contracts, rounded to a whole number (halves to even); no contract size is applied."),
    ("Exchange", "cancel_order", "($self, market, order_id)", "Cancel an open order by venue id."),
    ("Exchange", "ticker", "($self, market)", "The current ticker for `market` as a dict."),
    ("Exchange", "balances", "($self)", "Account balances as an `asset -> free amount` dict."),
    ("Exchange", "subscribe_trades", "($self, market)", "Subscribe to the public trade stream for `market`."),
    ("Exchange", "subscribe_book", "($self, market)", "Subscribe to the order-book stream for `market`."),
    ("Exchange", "subscribe_ticker", "($self, market)", "Subscribe to the ticker stream for `market`."),
    ("Exchange", "klines", "($self, market, interval, limit)",
     "Up to `limit` historical candles for `market` at `interval`; each a dict\n"
     "with `open`/`high`/`low`/`close`/`volume`/`timestamp`."),
    ("Exchange", "order_book", "($self, market, depth)",
     "Order-book snapshot for `market` (up to `depth` levels per side) as a dict\n"
     "with `symbol`, `last_update_id`, and `bids`/`asks` lists of `{price, quantity}`."),
    ("Exchange", "query_order", "($self, market, order_id)",
     "Look up a single order by venue id; returns the order as a dict."),
    ("Exchange", "open_orders", "($self, market=None)",
     "Open orders, optionally filtered to one `market`; each as a dict."),
    ("Exchange", "poll_events", "($self)", "Drain all events buffered since the last call, each as a dict."),
    ("UserData", "connect", "(name, credentials, testnet=False, futures=False)",
     "Connect a user-data client for `name`. `futures` selects the USD\u24c8-M\n"
     "futures market. Raises for a venue without a private user-data stream."),
    ("UserData", "subscribe_user_data", "($self)",
     "Open the private user-data stream. Afterwards `poll_events` also drains the\n"
     "account's own order/balance events."),
    ("UserData", "keepalive_user_data", "($self)",
     "Keep the private stream alive (refresh the venue session / send a\n"
     "heartbeat) so it is not dropped for inactivity; call this periodically. A\n"
     "dropped stream is also recovered automatically on the next `poll_events`."),
    ("UserData", "poll_events", "($self)", "Drain all events buffered since the last call, each as a dict."),
    ("WsExecution", "connect", "(name, credentials, testnet=False, futures=False)",
     "Connect a WebSocket order-API client for `name`. `futures` selects the\n"
     "USD\u24c8-M futures market. Raises for a venue without a WebSocket order API."),
    ("WsExecution", "place_order_ws", "($self, request)",
     "Place an order over the WebSocket order API; returns the order as a dict."),
    ("WsExecution", "cancel_order_ws", "($self, market, order_id)",
     "Cancel an order over the WebSocket order API by venue id."),
    ("Derivatives", "connect", '(name, credentials, testnet=False, margin_mode="cross", position_mode="one_way")',
     "Connect a USD\u24c8-M futures client for `name`. Raises for a spot-only venue."),
    ("Derivatives", "positions", "($self, market=None)",
     "Open positions, optionally filtered to one `market`; each as a dict."),
    ("Derivatives", "set_leverage", "($self, market, leverage)", "Set the leverage for `market`."),
    ("Derivatives", "set_margin_mode", "($self, market, mode)",
     'Set the margin mode for `market` (`"cross"` or `"isolated"`).'),
    ("Derivatives", "close_position", "($self, market)",
     "Flatten the open position in `market` with a reduce-only market order."),
    ("AdvancedOrders", "connect", "(name, credentials, testnet=False, futures=False)",
     "Connect an advanced-orders client for `name`. `futures` selects the\n"
     "USD\u24c8-M futures market. Raises for a venue without an advanced-order surface."),
    ("AdvancedOrders", "amend_order", "($self, market, order_id, new_price=None, new_quantity=None)",
     "Amend a resting order's price and/or quantity in place; `None` leaves that\n"
     "field unchanged. Returns the refreshed order as a dict."),
    ("AdvancedOrders", "place_batch", "($self, requests)",
     "Place several orders in one request; returns a list where each element is\n"
     'the order dict, or `{"error": ...}` for a rejected leg.'),
    ("AdvancedOrders", "cancel_batch", "($self, market, order_ids)",
     "Cancel several orders on `market` in one request."),
    ("AdvancedOrders", "place_oco", "($self, market, side, quantity, price, stop_price, stop_limit_price=None)",
     "Place a one-cancels-other bracket (take-profit `price` + `stop_price`\n"
     "trigger, optional `stop_limit_price`); returns the resulting order legs."),
]


def test_public_names():
    assert mod.__all__ == NAMES
    assert te.__all__ == NAMES
    assert te.__version__ == mod.__version__ == "0.2.0"
    assert mod.__doc__ == "The `_tolvan_exchange` extension module."
    assert sorted(n for n in vars(mod) if not n.startswith("__")) == sorted(CLASSES)
    for name in CLASSES:
        assert getattr(te, name) is getattr(mod, name)


@pytest.mark.parametrize("name", CLASSES)
def test_class_frame(name):
    cls = getattr(te, name)
    assert (cls.__module__, cls.__name__, cls.__qualname__) == ("builtins", name, name)
    assert cls.__doc__ == CLASS_DOCS[name]
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


@pytest.mark.parametrize("name", [c for c in CLASSES if c != "Credentials"])
def test_classes_without_constructor_refuse_a_call(name):
    with pytest.raises(TypeError, match=exact(f"cannot create 'builtins.{name}' instances")):
        getattr(te, name)()


def test_instances_are_plain_values():
    req = te.OrderRequest.market_buy("BTC/USDT", 1)
    creds = te.Credentials("k", "s")
    for obj in (req, creds, te.Exchange.paper({})):
        assert not hasattr(obj, "__dict__")
        with pytest.raises(TypeError):
            weakref.ref(obj)
        with pytest.raises(AttributeError):
            obj.anything = 1
    # Identity semantics: no comparison or hash of their own.
    assert req != te.OrderRequest.market_buy("BTC/USDT", 1)
    assert hash(req) == hash(req)
    assert repr(creds).startswith("<builtins.Credentials object at ")


# Before 3.10 the interpreter reads no text signature from a class docstring.
CLASS_SIGNATURES = sys.version_info >= (3, 10)


@pytest.mark.skipif(not CLASS_SIGNATURES, reason="class text signatures need Python 3.10")
def test_credentials_signature():
    assert te.Credentials.__text_signature__ == "(api_key, api_secret, passphrase=None, private_key=None)"
    assert str(inspect.signature(te.Credentials)) == "(api_key, api_secret, passphrase=None, private_key=None)"


@pytest.mark.parametrize("cls, method, signature, doc", METHODS, ids=lambda v: v if isinstance(v, str) else "")
def test_method_docstrings(cls, method, signature, doc):
    fn = getattr(getattr(te, cls), method)
    assert fn.__text_signature__ == signature
    assert fn.__doc__ == (doc or None)
    # `$self` marks the bound parameter, which inspect shows as positional-only.
    # inspect shows str defaults in repr form.
    shown = signature.replace("($self, ", "(self, /, ").replace("($self)", "(self, /)").replace('"', "'")
    assert str(inspect.signature(fn)) == shown


def test_method_tables_list_exactly_the_documented_methods():
    for cls in CLASSES:
        documented = {m for c, m, _, _ in METHODS if c == cls}
        own = {n for n, v in vars(getattr(te, cls)).items() if not n.startswith("__")}
        assert own == documented


def bound_methods():
    """Every method with parameters, reached as Python calls it."""
    ex = te.Exchange.paper({})
    req = te.OrderRequest.market_buy("BTC/USDT", 1)
    creds = te.Credentials("k", "s")
    owners = {"OrderRequest": req, "Exchange": ex}
    for name in ("UserData", "WsExecution", "Derivatives", "AdvancedOrders"):
        owners[name] = getattr(te, name).connect("binance", creds)  # builds without any request
    for cls, method, signature, _ in METHODS:
        if signature not in ("($self)",):
            yield f"{cls}.{method}", getattr(owners[cls], method)
    if CLASS_SIGNATURES:
        yield "Credentials.__new__", te.Credentials


@pytest.mark.parametrize("label, fn", list(bound_methods()), ids=lambda v: v if isinstance(v, str) else "")
def test_binding_follows_the_signature(label, fn):
    """The names in each signature line are the names the binding accepts."""
    params = list(inspect.signature(fn).parameters.values())
    required = [p.name for p in params if p.default is inspect.Parameter.empty]
    with pytest.raises(TypeError, match=exact(f"{label}() got an unexpected keyword argument 'bogus'")):
        fn(bogus=1)
    if required:
        listed = [f"'{n}'" for n in required]
        if len(listed) == 1:
            names = listed[0]
        elif len(listed) == 2:
            names = " and ".join(listed)
        else:
            names = ", ".join(listed[:-1]) + ", and " + listed[-1]
        word = "argument" if len(required) == 1 else "arguments"
        with pytest.raises(TypeError, match=exact(f"{label}() missing {len(required)} required positional {word}: {names}")):
            fn()
    many = [None] * (len(params) + 1)
    given = "was" if len(many) == 1 else "were"
    if len(required) == len(params):
        text = f"{label}() takes {len(params)} positional arguments but {len(many)} {given} given"
    else:
        text = f"{label}() takes from {len(required)} to {len(params)} positional arguments but {len(many)} {given} given"
    with pytest.raises(TypeError, match=exact(text)):
        fn(*many)


def test_binding_by_keyword_and_duplicates():
    req = te.OrderRequest.limit_buy(price=30000, quantity="0.5", market="btc/usdt")
    assert "quantity=0.5, price=30000" in repr(req)
    with pytest.raises(TypeError, match=exact("OrderRequest.market_buy() got multiple values for argument 'market'")):
        te.OrderRequest.market_buy("BTC/USDT", 1, market="ETH/USDT")
    with pytest.raises(TypeError, match=exact("OrderRequest.limit_buy() missing 1 required positional argument: 'price'")):
        te.OrderRequest.limit_buy("BTC/USDT", 1)


def test_parameterless_methods_refuse_arguments():
    ex = te.Exchange.paper({})
    req = te.OrderRequest.market_buy("BTC/USDT", 1)
    for fn in (ex.name, ex.balances, ex.poll_events, req.reduce_only, req.post_only):
        with pytest.raises(TypeError):
            fn(1)
        with pytest.raises(TypeError):
            fn(x=1)
