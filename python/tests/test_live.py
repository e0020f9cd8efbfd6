"""Live clients: the connect methods, their refusals, and the whole path to the network."""

import socket
import subprocess
import sys

import pytest

import tolvan_exchange as te
from conftest import exact, expect_note, notes

OR = te.OrderRequest
NARROW = ["UserData", "WsExecution", "Derivatives", "AdvancedOrders"]
PROXY_VARS = ["HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"]


def not_routed(name, kind):
    return (f"exchange error (code unsupported): {name}: {kind} is not routed by this client; it would fall "
            "through to a different market's endpoints and trade the wrong instrument")


@pytest.fixture
def creds():
    return te.Credentials("k", "s")


def use_proxy(monkeypatch, port):
    """HTTPS requests of clients built from now on go to a proxy on this loopback port."""
    for var in PROXY_VARS:
        monkeypatch.delenv(var, raising=False)
        monkeypatch.delenv(var.lower(), raising=False)
    monkeypatch.setenv("HTTPS_PROXY", f"http://127.0.0.1:{port}")


@pytest.fixture
def unreachable(monkeypatch):
    """Every HTTPS request goes to a proxy on a loopback port that nobody listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    use_proxy(monkeypatch, port)


# Accepts and at once closes every connection; prints how many when its input
# ends. A process of its own: the calls under test hold the interpreter lock,
# so a thread of this one could not answer meanwhile.
CLOSING_PEER = """
import socket, sys, threading
server = socket.create_server(("127.0.0.1", 0))
print(server.getsockname()[1], flush=True)
count = 0
def serve():
    global count
    while True:
        conn, _ = server.accept()
        count += 1
        conn.close()
threading.Thread(target=serve, daemon=True).start()
sys.stdin.read()
print(count, flush=True)
"""


def connect(cls, *args, **kwargs):
    return getattr(te, cls).connect(*args, **kwargs)


@pytest.mark.parametrize("cls, name, kwargs, message", [
    # Unknown names are shown lower-cased (ASCII letters only).
    ("Exchange", "FOO", {}, "unsupported exchange: foo"),
    ("Exchange", "", {}, "unsupported exchange: "),
    ("Exchange", "gate", {}, "unsupported exchange: gate"),
    ("Exchange", "\u00c9X", {}, "unsupported exchange: \u00c9x"),
    ("UserData", "FOO", {}, "unsupported exchange: foo"),
    ("WsExecution", "Gate", {"futures": True}, "unsupported exchange: gate"),
    ("Derivatives", "FOO", {}, "unsupported exchange: foo"),
    ("AdvancedOrders", "", {}, "unsupported exchange: "),
    # The market kind comes first, on the lower-cased name.
    ("Exchange", "upbit", {"market": "usdm_futures"}, not_routed("upbit", "UsdMFutures")),
    ("Exchange", "CoinBase", {"market": "usdm_futures"}, not_routed("coinbase", "UsdMFutures")),
    ("Derivatives", "coinbase", {}, not_routed("coinbase", "UsdMFutures")),
    ("UserData", "upbit", {"futures": True}, not_routed("upbit", "UsdMFutures")),
    ("AdvancedOrders", "Coinbase", {"futures": True}, not_routed("coinbase", "UsdMFutures")),
    # The narrow classes refuse the spot-only venues by name, spelled as given.
    ("UserData", "Coinbase", {}, "unsupported exchange: Coinbase has no private user-data stream"),
    ("UserData", "upbit", {}, "unsupported exchange: upbit has no private user-data stream"),
    ("WsExecution", "UPBIT", {}, "unsupported exchange: UPBIT has no WebSocket order API"),
    ("AdvancedOrders", "coinbase", {}, "unsupported exchange: coinbase has no advanced-order surface"),
])
def test_connect_refusals(creds, cls, name, kwargs, message):
    with pytest.raises(ValueError, match=exact(message)) as info:
        connect(cls, name, creds, **kwargs)
    assert notes(info) == []


@pytest.mark.parametrize("cls, name, credentials", [
    ("Exchange", "binance", ("k\n", "s")),
    ("Exchange", "okx", ("k", "s", "pass\r\nphrase")),
    ("UserData", "kucoin", ("k", "s\x00", "p")),
    ("WsExecution", "bybit", ("\x1bk", "s")),
    ("Exchange", "coinbase", ("k\x7f", "s")),
])
def test_credentials_holding_a_control_character_are_refused_when_connecting(cls, name, credentials):
    with pytest.raises(ValueError, match=exact(
            "invalid credentials: API key, secret and passphrase must not hold control characters")):
        connect(cls, name, te.Credentials(*credentials))


@pytest.mark.parametrize("cls, kwargs, message", [
    ("Exchange", {"market": "Spot"}, "market must be 'spot' or 'usdm_futures', got \"Spot\""),
    ("Exchange", {"market": " spot"}, "market must be 'spot' or 'usdm_futures', got \" spot\""),
    ("Exchange", {"market": "x", "margin_mode": "x"}, "market must be 'spot' or 'usdm_futures', got \"x\""),
    ("Exchange", {"margin_mode": "Cross"}, "margin_mode must be 'cross' or 'isolated', got \"Cross\""),
    ("Exchange", {"margin_mode": "x", "position_mode": "x"}, "margin_mode must be 'cross' or 'isolated', got \"x\""),
    ("Exchange", {"position_mode": "oneway"}, "position_mode must be 'one_way' or 'hedge', got \"oneway\""),
    ("Exchange", {"position_mode": "HEDGE"}, "position_mode must be 'one_way' or 'hedge', got \"HEDGE\""),
    ("Derivatives", {"margin_mode": "ISOLATED"}, "margin_mode must be 'cross' or 'isolated', got \"ISOLATED\""),
    ("Derivatives", {"position_mode": "one-way"}, "position_mode must be 'one_way' or 'hedge', got \"one-way\""),
])
@pytest.mark.parametrize("name", ["binance", "FOO", "upbit"])
def test_option_texts_are_checked_before_the_venue(creds, cls, kwargs, message, name):
    with pytest.raises(ValueError, match=exact(message)) as info:
        connect(cls, name, creds, **kwargs)
    assert notes(info) == []  # the texts name their option themselves


@pytest.mark.parametrize("cls, args, kwargs, parameter, message", [
    ("Exchange", (1,), {}, "name", "'int' object is not an instance of 'str'"),
    ("Exchange", ("binance", "k"), {}, "credentials", "'str' object is not an instance of 'Credentials'"),
    ("Exchange", ("binance", None), {"testnet": 1}, "credentials", "'NoneType' object is not an instance of 'Credentials'"),
    ("Exchange", ("FOO",), {"testnet": 1}, "testnet", "'int' object is not an instance of 'bool'"),
    ("Exchange", ("FOO",), {"market": None}, "market", "'NoneType' object is not an instance of 'str'"),
    ("UserData", ("FOO",), {"futures": 1}, "futures", "'int' object is not an instance of 'bool'"),
    ("WsExecution", ("FOO",), {"testnet": "yes"}, "testnet", "'str' object is not an instance of 'bool'"),
    ("Derivatives", ("FOO",), {"position_mode": 1}, "position_mode", "'int' object is not an instance of 'str'"),
    ("AdvancedOrders", (b"binance",), {}, "name", "'bytes' object is not an instance of 'str'"),
])
def test_connect_argument_types(creds, cls, args, kwargs, parameter, message):
    args = args if len(args) > 1 else args + (creds,)
    with pytest.raises(TypeError, match=exact(message)) as info:
        connect(cls, *args, **kwargs)
    expect_note(info, parameter)


@pytest.mark.parametrize("name", ["binance", "BINANCE", "Binance", "bybit", "BYBIT", "Bybit"])
def test_venues_are_reached_by_every_class(creds, name):
    venue = name.lower()
    ex = te.Exchange.connect(name, creds)
    assert type(ex) is te.Exchange and ex.name() == venue
    assert te.Exchange.connect(name, creds, True, "usdm_futures", "isolated", "hedge").name() == venue
    for cls in NARROW:
        assert type(connect(cls, name, creds)) is getattr(te, cls)
        assert type(connect(cls, name, creds, testnet=True)) is getattr(te, cls)
    for cls in ("UserData", "WsExecution", "AdvancedOrders"):
        assert type(connect(cls, name, creds, futures=True)) is getattr(te, cls)
    assert type(te.Derivatives.connect(name, creds, margin_mode="isolated", position_mode="hedge")) is te.Derivatives
    # The caller's credentials are copied, not taken: the same object serves again.
    assert te.Exchange.connect(name, creds).name() == venue


@pytest.mark.parametrize("name", ["kraken", "KRAKEN", "Kraken", "htx", "HTX", "Htx"])
def test_live_only_venues_are_reached_by_every_class(creds, name):
    venue = name.lower()
    for market in ("spot", "usdm_futures"):
        ex = te.Exchange.connect(name, creds, market=market)
        assert type(ex) is te.Exchange and ex.name() == venue
        for cls in ("UserData", "WsExecution", "AdvancedOrders"):
            assert type(connect(cls, name, creds, futures=market != "spot")) is getattr(te, cls)
    assert type(te.Derivatives.connect(name, creds)) is te.Derivatives
    # The testnet flag is not read: these clients always talk to the live hosts.
    assert te.Exchange.connect(name, creds, True).name() == venue


@pytest.mark.parametrize("market, url", [
    ("spot", "https://api.kraken.com/0/private/AddOrder"),
    ("usdm_futures", "https://futures.kraken.com/derivatives/api/v3/sendorder"),
])
def test_a_kraken_order_reaches_the_network(unreachable, market, url):
    ex = te.Exchange.connect("kraken", te.Credentials("k", "c2VjcmV0"), market=market)
    with pytest.raises(ValueError, match=exact(f"network error: error sending request for url ({url})")):
        ex.place_order(OR.limit_buy("BTC/USD", "1", "100"))


@pytest.mark.parametrize("cls, call", [
    ("UserData", lambda c: c.subscribe_user_data()),
    ("WsExecution", lambda c: c.place_order_ws(OR.limit_buy("BTC/USD", "1", "100"))),
], ids=["subscribe_user_data", "place_order_ws"])
def test_kraken_spot_websockets_fetch_their_token_first(unreachable, cls, call):
    # The token comes from the REST API before any WebSocket is used.
    client = connect(cls, "kraken", te.Credentials("k", "c2VjcmV0"))
    with pytest.raises(ValueError, match=exact(
            "network error: error sending request for url (https://api.kraken.com/0/private/GetWebSocketsToken)")):
        call(client)


@pytest.mark.parametrize("market, url", [
    # The query is not part of the reported URL.
    ("spot", "https://api.kraken.com/0/public/Ticker"),
    ("usdm_futures", "https://futures.kraken.com/derivatives/api/v3/tickers"),
])
def test_a_kraken_ticker_reaches_the_network(creds, unreachable, market, url):
    ex = te.Exchange.connect("kraken", creds, market=market)
    with pytest.raises(ValueError, match=exact(f"network error: error sending request for url ({url})")):
        ex.ticker("BTC/USD")


@pytest.mark.parametrize("cls, call, message", [
    ("AdvancedOrders", lambda c: c.place_oco("BTC/USD", "buy", 1, 100, 90),
     "Kraken has no OCO order-list; use conditional-close orders"),
    ("Derivatives", lambda c: c.set_margin_mode("BTC/USD", "isolated"),
     "Kraken Futures flex account is cross-margin; isolated is not switchable per-symbol"),
], ids=["place_oco", "isolated"])
def test_kraken_refuses_what_it_lacks_without_a_request(creds, unreachable, cls, call, message):
    # Sending anything would have raised a network error instead.
    with pytest.raises(ValueError, match=exact(f"exchange error (code unsupported): {message}")):
        call(connect(cls, "kraken", creds))


def test_a_live_request_reaches_the_network(creds, unreachable):
    ex = te.Exchange.connect("binance", creds)
    # The throttle repeats a failed GET three times (about 1.75 s of backoff) before giving up.
    with pytest.raises(ValueError, match=exact(
            "network error: error sending request for url (https://api.binance.com/api/v3/ticker/24hr)")):
        ex.ticker("BTC/USDT")


@pytest.mark.parametrize("name", ["upbit", "UPBIT", "Upbit"])
def test_upbit_is_a_spot_exchange(creds, name):
    ex = te.Exchange.connect(name, creds)
    assert type(ex) is te.Exchange and ex.name() == "upbit"
    # The testnet flag is not read: the venue has one host.
    assert te.Exchange.connect(name, creds, True).name() == "upbit"


@pytest.mark.parametrize("call, url", [
    (lambda ex: ex.ticker("BTC/KRW"), "https://api.upbit.com/v1/ticker"),
    (lambda ex: ex.balances(), "https://api.upbit.com/v1/accounts"),
    (lambda ex: ex.place_order(OR.limit_buy("BTC/KRW", "1", "100")), "https://api.upbit.com/v1/orders"),
], ids=["ticker", "balances", "limit buy"])
def test_an_upbit_request_reaches_the_network(creds, unreachable, call, url):
    ex = te.Exchange.connect("upbit", creds)
    with pytest.raises(ValueError, match=exact(f"network error: error sending request for url ({url})")):
        call(ex)


def test_an_upbit_market_buy_is_refused_before_sending(creds, unreachable):
    ex = te.Exchange.connect("upbit", creds)
    with pytest.raises(ValueError, match=exact(
            "exchange error (code unsupported): Upbit: a base-quantity market buy cannot be expressed on this "
            "order path (Upbit sizes a market buy by the quote amount to spend);                  sending the "
            "order without it would place a different order than requested")):
        ex.place_order(OR.market_buy("BTC/KRW", "1"))


@pytest.fixture
def okx_creds():
    return te.Credentials("k", "s", "passphrase")


@pytest.mark.parametrize("name", ["okx", "OKX", "Okx"])
def test_okx_is_reached_by_every_class(okx_creds, name):
    assert te.Exchange.connect(name, okx_creds).name() == "okx"
    assert te.Exchange.connect(name, okx_creds, True, "usdm_futures", "isolated", "hedge").name() == "okx"
    for cls in NARROW:
        assert type(connect(cls, name, okx_creds)) is getattr(te, cls)
        assert type(connect(cls, name, okx_creds, testnet=True)) is getattr(te, cls)
    for cls in ("UserData", "WsExecution", "AdvancedOrders"):
        assert type(connect(cls, name, okx_creds, futures=True)) is getattr(te, cls)


@pytest.mark.parametrize("testnet, market, call, url", [
    (False, "spot", lambda ex: ex.ticker("BTC/USDT"), "https://www.okx.com/api/v5/market/ticker"),
    (True, "usdm_futures", lambda ex: ex.ticker("BTC/USDT"), "https://www.okx.com/api/v5/market/ticker"),
    # Demo trading shares the live host.
    (True, "spot", lambda ex: ex.balances(), "https://www.okx.com/api/v5/account/balance"),
], ids=["ticker", "demo swap ticker", "demo balances"])
def test_an_okx_request_reaches_the_network(okx_creds, unreachable, testnet, market, call, url):
    ex = te.Exchange.connect("okx", okx_creds, testnet, market)
    with pytest.raises(ValueError, match=exact(f"network error: error sending request for url ({url})")):
        call(ex)


@pytest.mark.parametrize("call", [
    lambda ws: ws.place_order_ws(OR.limit_buy("BTC/USDT", "1", "100")),
    lambda ws: ws.cancel_order_ws("BTC/USDT", "1"),
], ids=["place", "cancel"])
def test_okx_ws_orders_look_up_the_instrument_code_before_any_connection(okx_creds, unreachable, call):
    # The order connection would have been opened only after the lookup.
    ws = te.WsExecution.connect("okx", okx_creds)
    with pytest.raises(ValueError, match=exact(
            "network error: error sending request for url (https://www.okx.com/api/v5/public/instruments)")):
        call(ws)


def test_okx_without_a_passphrase_refuses_signed_calls_before_sending(creds, unreachable):
    # Sending anything would have raised a network error instead.
    ex = te.Exchange.connect("okx", creds)
    with pytest.raises(ValueError, match=exact("invalid credentials: OKX requires a passphrase")):
        ex.balances()
@pytest.mark.parametrize("testnet, url", [
    (False, "https://api.bybit.com/v5/market/tickers"),
    (True, "https://api-testnet.bybit.com/v5/market/tickers"),
], ids=["live", "testnet"])
def test_a_bybit_request_reaches_its_host(creds, unreachable, testnet, url):
    ex = te.Exchange.connect("bybit", creds, testnet)
    with pytest.raises(ValueError, match=exact(f"network error: error sending request for url ({url})")):
        ex.ticker("BTC/USDT")


@pytest.mark.parametrize("order, message", [
    (OR.limit_buy("BTC/USDT", 1, 95).with_stop_price(90),
     "Bybit: trigger (stop) orders are not implemented on this path;" + " " * 18 +
     "sending one without its trigger price would execute immediately" + " " * 18 + "instead of resting"),
    (OR.limit_buy("BTC/USDT", 1, 95).reduce_only(),
     "Bybit: reduce_only on a spot order cannot be expressed on this order path "
     "(spot holds balances, not positions, and has none to reduce);" + " " * 18 +
     "sending the order without it would place a different order than requested"),
], ids=["stop", "reduce-only on spot"])
def test_bybit_ws_orders_refuse_what_they_cannot_carry_before_opening_anything(creds, unreachable, order, message):
    # Opening the trade connection would have ended in a network error or
    # a timeout instead.
    ws = te.WsExecution.connect("bybit", creds)
    with pytest.raises(ValueError, match=exact(f"exchange error (code unsupported): {message}")):
        ws.place_order_ws(order)


@pytest.mark.parametrize("name", ["bitget", "BITGET", "Bitget"])
def test_bitget_is_reached_by_every_class(okx_creds, name):
    assert te.Exchange.connect(name, okx_creds).name() == "bitget"
    assert te.Exchange.connect(name, okx_creds, True, "usdm_futures", "isolated", "hedge").name() == "bitget"
    for cls in NARROW:
        assert type(connect(cls, name, okx_creds)) is getattr(te, cls)
    for cls in ("UserData", "WsExecution", "AdvancedOrders"):
        assert type(connect(cls, name, okx_creds, futures=True)) is getattr(te, cls)


@pytest.mark.parametrize("testnet, market, url", [
    (False, "spot", "https://api.bitget.com/api/v2/spot/market/tickers"),
    # One host whatever the testnet flag.
    (True, "usdm_futures", "https://api.bitget.com/api/v2/mix/market/ticker"),
], ids=["spot", "futures on testnet"])
def test_a_bitget_request_reaches_the_network(okx_creds, unreachable, testnet, market, url):
    ex = te.Exchange.connect("bitget", okx_creds, testnet, market)
@pytest.fixture
def kucoin_creds():
    return te.Credentials("k", "s", "passphrase")


@pytest.mark.parametrize("name", ["kucoin", "KUCOIN", "KuCoin"])
def test_kucoin_is_reached_by_every_class(kucoin_creds, name):
    for market in ("spot", "usdm_futures"):
        ex = te.Exchange.connect(name, kucoin_creds, market=market, position_mode="hedge")
        assert type(ex) is te.Exchange and ex.name() == "kucoin"
        for cls in ("UserData", "WsExecution", "AdvancedOrders"):
            assert type(connect(cls, name, kucoin_creds, futures=market != "spot")) is getattr(te, cls)
    assert type(te.Derivatives.connect(name, kucoin_creds, margin_mode="isolated")) is te.Derivatives
    # The testnet flag is not read: KuCoin clients always talk to the live hosts.
    assert te.Exchange.connect(name, kucoin_creds, True).name() == "kucoin"


@pytest.mark.parametrize("market, url", [
    ("spot", "https://api.kucoin.com/api/v1/market/stats"),
    # The futures host has a ticker endpoint of its own.
    ("usdm_futures", "https://api-futures.kucoin.com/api/v1/ticker"),
])
def test_a_kucoin_ticker_reaches_the_network(kucoin_creds, unreachable, market, url):
    ex = te.Exchange.connect("kucoin", kucoin_creds, market=market)
    with pytest.raises(ValueError, match=exact(f"network error: error sending request for url ({url})")):
        ex.ticker("BTC/USDT")


# The RFC 6979 A.2.5 P-256 key as PKCS #8.
COINBASE_KEY = """-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgya+p2EW6dRZrXCFX
Z7HWk05Qw9s26JsSe4piKxIPZyGhRANCAARg/tS6JVqdMclh63TGNW1owEm4kjth
+mzmaWIuYPKftnkD/hAIuLyZpBrp6VYovGTy8bIMLX6fUXejwpTURiKZ
-----END PRIVATE KEY-----
"""


@pytest.mark.parametrize("name", ["coinbase", "COINBASE", "CoinBase"])
def test_coinbase_is_an_exchange_for_spot(name):
    creds = te.Credentials("organizations/org-1/apiKeys/key-1", "", private_key=COINBASE_KEY)
    assert te.Exchange.connect(name, creds).name() == "coinbase"
    # The testnet flag is not read: the live host always.
    assert te.Exchange.connect(name, creds, True).name() == "coinbase"


@pytest.mark.parametrize("private_key, message", [
    (COINBASE_KEY, "network error: error sending request for url "
                   "(https://api.coinbase.com/api/v3/brokerage/products/BTC-USD/ticker)"),
    (None, "invalid credentials: Coinbase requires an EC private key"),
    ("not a key", "invalid credentials: invalid EC private key"),
], ids=["signed and sent", "no private key", "no key text"])
def test_a_coinbase_ticker_is_signed_before_it_is_sent(unreachable, private_key, message):
    ex = te.Exchange.connect("coinbase", te.Credentials("organizations/org-1/apiKeys/key-1", "", None, private_key))
    with pytest.raises(ValueError, match=exact(message)):
        ex.ticker("BTC/USD")


@pytest.mark.parametrize("credentials, message", [
    (te.Credentials("organizations/org-1/apiKeys/key-1", ""), "invalid credentials: Coinbase requires an EC private key"),
    (te.Credentials("organizations/org-1/apiKeys/key-1", "", None, "not a key"),
     "invalid credentials: invalid EC private key"),
], ids=["no private key", "no key text"])
def test_a_coinbase_subscription_without_a_usable_key_opens_nothing(unreachable, credentials, message):
    ex = te.Exchange.connect("coinbase", credentials)
    for subscribe in (ex.subscribe_trades, ex.subscribe_book, ex.subscribe_ticker):
        with pytest.raises(ValueError, match=exact(message)):
            subscribe("BTC/USD")
    assert ex.poll_events() == []


@pytest.mark.parametrize("cls, call, message", [
    ("WsExecution", lambda c: c.place_order_ws(OR.limit_buy("BTC/USDT", 1, 100)),
     "Bitget has no WebSocket order-entry API; place orders over REST (POST /api/v2/spot/trade/place-order)"),
    ("WsExecution", lambda c: c.cancel_order_ws("BTC/USDT", "1"),
     "Bitget has no WebSocket order-entry API; cancel orders over REST (POST /api/v2/spot/trade/cancel-order)"),
    ("AdvancedOrders", lambda c: c.amend_order("BTC/USDT", "1", 1.5),
     "Bitget has no in-place amend; cancel and re-place the order"),
    ("AdvancedOrders", lambda c: c.place_oco("BTC/USDT", "buy", 1, 100, 90),
     "Bitget has no OCO order-list; use plan/trigger orders"),
], ids=["place_order_ws", "cancel_order_ws", "amend_order", "place_oco"])
def test_bitget_refuses_what_it_lacks_without_a_request(creds, unreachable, cls, call, message):
    # Sending anything would have raised a network error instead.
    with pytest.raises(ValueError, match=exact(f"exchange error (code unsupported): {message}")):
        call(connect(cls, "bitget", creds))


def test_bitget_without_a_passphrase_refuses_signed_calls_before_sending(creds, unreachable):
    ex = te.Exchange.connect("bitget", creds)
    with pytest.raises(ValueError, match=exact("invalid credentials: Bitget requires a passphrase")):
        ex.balances()
@pytest.mark.parametrize("cls, call, message", [
    ("WsExecution", lambda ws: ws.place_order_ws(OR.limit_buy("BTC/USDT", "1", "100")),
     "KuCoin has no WebSocket order-entry API; place orders over REST (POST /api/v1/orders)"),
    ("WsExecution", lambda ws: ws.cancel_order_ws("BTC/USDT", "1"),
     "KuCoin has no WebSocket order-entry API; cancel orders over REST (DELETE /api/v1/orders/{orderId})"),
    ("AdvancedOrders", lambda c: c.amend_order("BTC/USDT", "1", 1.5),
     "KuCoin has no in-place amend; cancel and re-place the order"),
], ids=["place", "cancel", "amend"])
def test_kucoin_refusals_keep_their_braces(kucoin_creds, unreachable, cls, call, message):
    # Sending anything would have raised a network error instead.
    with pytest.raises(ValueError, match=exact(f"exchange error (code unsupported): {message}")):
        call(connect(cls, "kucoin", kucoin_creds))


@pytest.mark.parametrize("cls, market, call, url", [
    ("Exchange", "spot", lambda c: c.subscribe_trades("BTC/USDT"), "https://api.kucoin.com/api/v1/bullet-public"),
    ("Exchange", "usdm_futures", lambda c: c.subscribe_book("BTC/USDT"),
     "https://api-futures.kucoin.com/api/v1/bullet-public"),
    ("UserData", "spot", lambda c: c.subscribe_user_data(), "https://api.kucoin.com/api/v1/bullet-private"),
], ids=["public spot", "public futures", "private"])
def test_a_kucoin_stream_asks_for_its_token_first(kucoin_creds, unreachable, cls, market, call, url):
    client = connect(cls, "kucoin", kucoin_creds, market=market) if cls == "Exchange" else connect(cls, "kucoin", kucoin_creds)
    with pytest.raises(ValueError, match=exact(f"network error: error sending request for url ({url})")):
        call(client)
    assert client.poll_events() == []
    if cls == "UserData":
        # Nothing to keep alive yet: nothing is sent.
        assert client.keepalive_user_data() is None


def test_a_kucoin_order_id_that_would_change_the_signed_path_is_refused(kucoin_creds, unreachable):
    ex = te.Exchange.connect("kucoin", kucoin_creds)
    with pytest.raises(ValueError, match=exact(
            "invalid order: order id must be 1 to 64 letters, digits, '-', '_' or '.'")):
        ex.cancel_order("BTC/USDT", "../accounts")


@pytest.mark.parametrize("name", ["gateio", "GATEIO", "GateIO"])
def test_gate_is_reached_by_every_class(creds, name):
    assert te.Exchange.connect(name, creds).name() == "gate"
    assert te.Exchange.connect(name, creds, False, "usdm_futures", "isolated", "hedge").name() == "gate"
    for cls in NARROW:
        assert type(connect(cls, name, creds)) is getattr(te, cls)
    for cls in ("UserData", "WsExecution", "AdvancedOrders"):
        assert type(connect(cls, name, creds, futures=True)) is getattr(te, cls)


@pytest.mark.parametrize("market, quantity, url", [
    ("spot", "0.01", "https://api.gateio.ws/api/v4/spot/orders"),
    # Futures quantities are contracts.
    ("usdm_futures", "2", "https://api.gateio.ws/api/v4/futures/usdt/orders"),
])
def test_a_gate_order_reaches_the_network(creds, unreachable, market, quantity, url):
    ex = te.Exchange.connect("gateio", creds, False, market)
    with pytest.raises(ValueError, match=exact(f"network error: error sending request for url ({url})")):
        ex.place_order(OR.limit_buy("BTC/USDT", quantity, 25000.5))


def test_a_gate_ticker_reaches_the_network(creds, unreachable):
    ex = te.Exchange.connect("gateio", creds)
    # The query is not shown; the throttle repeats the GET three times first.
    with pytest.raises(ValueError, match=exact(
            "network error: error sending request for url (https://api.gateio.ws/api/v4/spot/tickers)")):
        ex.ticker("BTC/USDT")


def test_a_gate_futures_user_data_subscription_first_asks_for_the_user_id(creds, unreachable):
    # The futures user-data channels are named by the account's user id,
    # fetched with a signed GET that the throttle repeats before giving up.
    ud = te.UserData.connect("gateio", creds, futures=True)
    with pytest.raises(ValueError, match=exact(
            "network error: error sending request for url (https://api.gateio.ws/api/v4/futures/usdt/accounts)")):
        ud.subscribe_user_data()


@pytest.mark.parametrize("market, url", [
    ("spot", "https://api.huobi.pro/market/detail/merged"),
    ("usdm_futures", "https://api.hbdm.com/linear-swap-ex/market/detail/merged"),
])
def test_an_htx_ticker_reaches_the_network(creds, unreachable, market, url):
    ex = te.Exchange.connect("htx", creds, market=market)
    with pytest.raises(ValueError, match=exact(f"network error: error sending request for url ({url})")):
        ex.ticker("BTC/USDT")


def test_an_htx_signed_request_names_no_signature(creds, unreachable):
    # The signed URL carries the signature in its query; the error shows none of it.
    ex = te.Exchange.connect("htx", creds, market="usdm_futures")
    with pytest.raises(ValueError, match=exact(
            "network error: error sending request for url "
            "(https://api.hbdm.com/linear-swap-api/v1/swap_cross_account_info)")):
        ex.balances()


@pytest.mark.parametrize("cls, call, message", [
    ("WsExecution", lambda c: c.place_order_ws(OR.limit_buy("BTC/USDT", "1", "100")),
     "HTX has no WebSocket order-entry API; place orders over REST (POST /v1/order/orders/place)"),
    ("WsExecution", lambda c: c.cancel_order_ws("BTC/USDT", "1"),
     "HTX has no WebSocket order-entry API; cancel orders over REST (POST /v1/order/orders/{id}/submitcancel)"),
    ("AdvancedOrders", lambda c: c.amend_order("BTC/USDT", "1", 1.5),
     "HTX has no in-place amend; cancel and re-place the order"),
    ("AdvancedOrders", lambda c: c.place_oco("BTC/USDT", "buy", 1, 100, 90),
     "HTX has no OCO order-list"),
    ("Exchange", lambda c: c.place_order(OR.market_buy("BTC/USDT", "1")),
     "HTX: a base-quantity market buy cannot be expressed on this order path (HTX sizes a spot market buy by "
     "the quote amount to spend);" + " " * 18 + "sending the order without it would place a different order than "
     "requested"),
], ids=["place_order_ws", "cancel_order_ws", "amend_order", "place_oco", "spot market buy"])
def test_htx_refuses_what_it_lacks_without_a_request(creds, unreachable, cls, call, message):
    # Sending anything would have raised a network error instead.
    with pytest.raises(ValueError, match=exact(f"exchange error (code unsupported): {message}")):
        call(connect(cls, "htx", creds))


@pytest.mark.parametrize("futures", [False, True], ids=["spot", "futures"])
def test_an_htx_user_data_client_before_any_subscription_sends_and_reads_nothing(creds, unreachable, futures):
    # No private stream yet: the keepalive has nothing to keep and the poll
    # nothing to drain; neither opens a connection (a request would fail).
    ud = te.UserData.connect("htx", creds, futures=futures)
    assert ud.keepalive_user_data() is None
    assert ud.poll_events() == []


def test_a_failed_get_is_tried_four_times(creds, monkeypatch):
    peer = subprocess.Popen([sys.executable, "-c", CLOSING_PEER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    try:
        use_proxy(monkeypatch, int(peer.stdout.readline()))
        ex = te.Exchange.connect("binance", creds)
        with pytest.raises(ValueError, match=exact(
                "network error: error sending request for url (https://api.binance.com/api/v3/ticker/24hr)")):
            ex.ticker("BTC/USDT")
        connections, _ = peer.communicate("", timeout=10)
    finally:
        peer.kill()
        peer.wait()
    assert int(connections) == 4  # the first try and the throttle's three retries


BAD_DERIVATIVES = [
    (lambda d: d.positions("BTCUSDT"), ValueError, "market must be 'BASE/QUOTE', got \"BTCUSDT\"", None),
    (lambda d: d.set_leverage("BTC/USDT", -1), OverflowError, "out of range integral type conversion attempted",
     "leverage"),
    (lambda d: d.set_leverage("BTC/USDT", 2**32), OverflowError, "out of range integral type conversion attempted",
     "leverage"),
    (lambda d: d.set_leverage("BTC/USDT", "5"), TypeError, "'str' object cannot be interpreted as an integer",
     "leverage"),
    (lambda d: d.set_margin_mode("BTC/USDT", "Cross"), ValueError,
     "margin_mode must be 'cross' or 'isolated', got \"Cross\"", None),
    (lambda d: d.close_position(None), TypeError, "'NoneType' object is not an instance of 'str'", "market"),
]

BAD_ADVANCED = [
    (lambda a: a.amend_order("BTC/USDT", "1", float("nan")), ValueError, "NaN is not a finite number", None),
    (lambda a: a.amend_order("BTCUSDT", "1", None, float("inf")), ValueError, "inf is not a finite number", None),
    (lambda a: a.amend_order("BTC/USDT", "1", "1.5"), TypeError, "must be real number, not str", "new_price"),
    (lambda a: a.place_batch("abc"), TypeError, "a str cannot be taken as a list; pass a list or tuple", "requests"),
    (lambda a: a.place_batch([OR.market_buy("BTC/USDT", 1), "x"]), TypeError,
     "'str' object is not an instance of 'OrderRequest'", "requests"),
    (lambda a: a.cancel_batch("BTC/USDT", "123"), TypeError, "a str cannot be taken as a list; pass a list or tuple",
     "order_ids"),
    (lambda a: a.place_oco("BTC/USDT", "BUY", 1, 100, 90), ValueError,
     "side must be 'buy' or 'sell', got \"BUY\"", None),
    (lambda a: a.place_oco("bad", "x", 1, 100, 90), ValueError, "market must be 'BASE/QUOTE', got \"bad\"", None),
    (lambda a: a.place_oco("bad", "x", 1, 100, float("nan")), ValueError, "NaN is not a finite number", "stop_price"),
    (lambda a: a.place_oco("BTC/USDT", "buy", 1, 100, 90, "x"), ValueError, "\"x\" is not a decimal number",
     "stop_limit_price"),
]


@pytest.mark.parametrize("cls, call, error, message, parameter",
                         [("Derivatives",) + c for c in BAD_DERIVATIVES] +
                         [("AdvancedOrders",) + c for c in BAD_ADVANCED])
def test_refused_arguments_raise_before_any_request(creds, unreachable, cls, call, error, message, parameter):
    # Any request would fail with a network error; the refusal shows none was needed.
    client = connect(cls, "binance", creds)
    with pytest.raises(error, match=exact(message)) as info:
        call(client)
    if parameter is None:
        assert notes(info) == []
    else:
        expect_note(info, parameter)
