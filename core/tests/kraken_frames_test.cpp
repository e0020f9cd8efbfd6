// Kraken stream frames to events: one table of frames (spot v2 channels,
// Futures v1 feeds public and private), each with the events it gives, none,
// or the error that drops it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "exchanges/helpers.hpp"
#include "exchanges/kraken/frames.hpp"
#include "support/frame_results.hpp"

namespace tolvan {
namespace {

using testing::dec;
using testing::decimal_error;
using testing::describe;
using testing::error;
using testing::events;
using testing::none;
using testing::sym;

// PF_XBTUSD was subscribed as BTC/USD; PF_ETHUSD as ETH/USDT, so the map is
// seen to win over the text.
const SymbolIndex kIndex = {{"PF_XBTUSD", sym("BTC", "USD")}, {"PF_ETHUSD", sym("ETH", "USDT")}};

std::string spot(std::string_view channel, std::string_view type, std::string_view items) {
    return fmt::format(R"({{"channel":"{}","type":"{}","data":[{}]}})", channel, type, items);
}
Order order(std::string id, std::optional<std::string> client_id, Symbol symbol, Side side, OrderType type,
            OrderStatus status, std::string_view quantity, std::string_view filled, std::optional<Decimal> price,
            std::optional<Decimal> average) {
    return Order{std::move(id),  std::move(client_id), std::move(symbol), side, type, status, dec(quantity),
                 dec(filled),    std::move(price),     std::move(average)};
}

constexpr std::string_view kExecution =
    R"({"order_id":"OK4GJX-KSTLS-7DZZO5","cl_ord_id":"c1","symbol":"BTC/USD","side":"sell","order_type":"limit","order_qty":0.5,"cum_qty":0.1,"limit_price":27000.5,"avg_price":26999.9,"order_status":"partially_filled"})";
const Order kExecutionOrder = order("OK4GJX-KSTLS-7DZZO5", "c1", sym("BTC", "USD"), Side::Sell, OrderType::Limit,
                                    OrderStatus::PartiallyFilled, "0.5", "0.1", dec("27000.5"), dec("26999.9"));
std::string execution(std::string_view status_and_more) {
    return fmt::format(R"({{"order_id":"O1","symbol":"ETH/USD","side":"buy","order_qty":"2",{}}})", status_and_more);
}
Order execution_order(OrderType type, OrderStatus status, std::optional<std::string> client_id = std::nullopt) {
    return order("O1", std::move(client_id), sym("ETH", "USD"), Side::Buy, type, status, "2", "0", std::nullopt,
                 std::nullopt);
}

std::string futures(std::string_view feed, std::string_view members) {
    return fmt::format(R"({{"feed":"{}","product_id":"PF_XBTUSD",{}}})", feed, members);
}
constexpr std::string_view kFuturesOrder =
    R"({"instrument":"PF_XBTUSD","time":1567597581495,"last_update_time":1567597581495,"qty":102.0,"filled":0.0,"limit_price":10601.0,"stop_price":0.0,"type":"limit","order_id":"59302619-41d2-4f0b-941f-7e7914760ad3","cli_ord_id":"","direction":0,"reduce_only":false})";
const Order kFuturesOrderEvent = order("59302619-41d2-4f0b-941f-7e7914760ad3", std::nullopt, sym("BTC", "USD"),
                                       Side::Buy, OrderType::Limit, OrderStatus::New, "102.0", "0.0", dec("10601.0"),
                                       std::nullopt);

struct Case {
    const char* name;
    std::string frame;
    std::vector<std::string> expected;
};

TEST(KrakenStreamFrames, EveryFrameGivesItsEventsNoneOrTheErrorThatDropsIt) {
    const std::vector<BookLevel> bids = {{dec("27000.1"), dec("0.5")}, {dec("27000"), dec("1.25")}};
    const std::vector<BookLevel> asks = {{dec("27000.2"), dec("0.75")}};
    const std::string book_item =
        R"({"symbol":"BTC/USD","bids":[{"price":27000.1,"qty":0.5},{"price":"27000","qty":1.25}],"asks":[{"price":27000.2,"qty":0.75}],"checksum":1,"timestamp":"2023-10-06T17:35:55.440295Z"})";
    const Case cases[] = {
        // ---- spot ticker
        {"ticker", spot("ticker", "update", R"({"symbol":"BTC/USD","bid":27000.1,"ask":27000.2,"last":27000.15,"volume":1200.5,"timestamp":"2023-09-25T09:04:31.742599Z"})"),
         events({Ticker{sym("BTC", "USD"), dec("27000.15"), dec("27000.1"), dec("27000.2"), dec("1200.5"),
                        1695632671742}})},
        {"a ticker without bid reads it 0, an unreadable ask too",
         spot("ticker", "snapshot", R"({"symbol":"BTC/USD","last":"1","ask":true})"),
         events({Ticker{sym("BTC", "USD"), dec("1"), Decimal(), Decimal(), Decimal(), 0}})},
        {"a ticker without last", spot("ticker", "update", R"({"symbol":"BTC/USD","bid":1})"),
         error("missing field last")},
        {"a ticker whose last is no number", spot("ticker", "update", R"({"symbol":"BTC/USD","last":[1]})"),
         error("not a number: [1]")},
        // ---- spot trade
        {"two trades in item order",
         spot("trade", "update",
              R"({"symbol":"MATIC/USD","side":"buy","price":0.5147,"qty":6423.46326,"ord_type":"limit","trade_id":4665846,"timestamp":"2023-09-25T07:48:36.925533Z"},{"symbol":"MATIC/USD","side":"sell","price":"0.5146","qty":1,"trade_id":4665847})"),
         events({TradePrint{sym("MATIC", "USD"), dec("0.5147"), dec("6423.46326"), Side::Buy, 1695628116925},
                 TradePrint{sym("MATIC", "USD"), dec("0.5146"), dec("1"), Side::Sell, 0}})},
        {"a time that is no RFC 3339 text is 0",
         spot("trade", "update",
              R"({"symbol":"BTC/USD","side":"buy","price":1,"qty":1,"timestamp":1695628116925},{"symbol":"BTC/USD","side":"buy","price":1,"qty":1,"timestamp":"2023-09-25 07:48:36Z"})"),
         events({TradePrint{sym("BTC", "USD"), dec("1"), dec("1"), Side::Buy, 0},
                 TradePrint{sym("BTC", "USD"), dec("1"), dec("1"), Side::Buy, 0}})},
        {"a trade of unknown side drops the frame",
         spot("trade", "update", R"({"symbol":"BTC/USD","side":"buy","price":1,"qty":1},{"symbol":"BTC/USD","side":"Buy","price":1,"qty":1})"),
         error("unknown side Buy")},
        {"a trade without side", spot("trade", "update", R"({"symbol":"BTC/USD","price":1,"qty":1})"),
         error("unknown side ")},
        {"a trade without qty", spot("trade", "update", R"({"symbol":"BTC/USD","side":"buy","price":1})"),
         error("missing field qty")},
        {"a price that is no decimal", spot("trade", "update", R"({"symbol":"BTC/USD","side":"buy","price":"x","qty":1})"),
         decimal_error("x")},
        {"an item without symbol", spot("trade", "update", R"({"side":"buy","price":1,"qty":1})"),
         error("missing ws symbol")},
        {"a symbol that is no pair", spot("trade", "update", R"({"symbol":"BTCUSD","side":"buy","price":1,"qty":1})"),
         error("bad ws symbol BTCUSD")},
        // ---- spot book
        {"book snapshot", spot("book", "snapshot", book_item),
         events({OrderBookSnapshot{sym("BTC", "USD"), 0, bids, asks, 1696613755440}})},
        {"book update", spot("book", "update", book_item),
         events({BookDelta{sym("BTC", "USD"), 0, 0, bids, asks, 1696613755440}})},
        {"a book without type is an update", R"({"channel":"book","data":[{"symbol":"BTC/USD","bids":[],"asks":[]}]})",
         events({BookDelta{sym("BTC", "USD"), 0, 0, {}, {}, 0}})},
        {"a book side missing", spot("book", "update", R"({"symbol":"BTC/USD","bids":[]})"),
         error("missing depth levels")},
        {"a book side that is no array", spot("book", "update", R"({"symbol":"BTC/USD","bids":[],"asks":{}})"),
         error("missing depth levels")},
        {"a level without qty", spot("book", "update", R"({"symbol":"BTC/USD","bids":[{"price":1}],"asks":[]})"),
         error("missing field qty")},
        // ---- spot balances
        {"balances in item order",
         spot("balances", "update", R"({"asset":"BTC","asset_class":"currency","balance":1.2},{"asset":"USD","balance":"100.5"})"),
         events({std::vector<Balance>{{"BTC", dec("1.2"), Decimal()}, {"USD", dec("100.5"), Decimal()}}})},
        {"items that list wallets give the spot wallet's, zero without one",
         spot("balances", "snapshot",
              R"({"asset":"MATIC","balance":500,"wallets":[{"type":"earn","id":"flex","balance":200},{"type":"spot","id":"main","balance":300}]},{"asset":"DOT","balance":7,"wallets":[{"type":"earn","id":"bonded","balance":7}]},{"asset":"BTC","balance":1.2,"wallets":[]})"),
         events({std::vector<Balance>{
             {"MATIC", dec("300"), Decimal()}, {"DOT", Decimal(), Decimal()}, {"BTC", Decimal(), Decimal()}}})},
        {"a spot wallet without its balance",
         spot("balances", "snapshot", R"({"asset":"BTC","balance":1,"wallets":[{"type":"spot","id":"main"}]})"),
         error("missing field balance")},
        {"balances with no items", spot("balances", "update", ""), events({std::vector<Balance>{}})},
        {"balances without data", R"({"channel":"balances","type":"update"})", events({std::vector<Balance>{}})},
        {"a balance without asset", spot("balances", "update", R"({"balance":1})"), error("missing balance asset")},
        {"a balance without balance", spot("balances", "update", R"({"asset":"BTC"})"), error("missing field balance")},
        // ---- spot executions
        {"an execution", spot("executions", "update", kExecution), events({kExecutionOrder})},
        {"statuses, client ids and stop types",
         spot("executions", "update",
              execution(R"("order_type":"market","order_status":"filled","cl_ord_id":"")") + "," +
                  execution(R"("order_type":"stop-loss","order_status":"cancelled")") + "," +
                  execution(R"("order_type":"take-profit-limit","order_status":"canceled","cl_ord_id":"x")") + "," +
                  execution(R"("order_type":"trailing-stop","order_status":"expired")") + "," +
                  execution(R"("order_type":"iceberg","order_status":"pending_new")") + "," +
                  execution(R"("order_type":"settle-position")")),
         events({execution_order(OrderType::Market, OrderStatus::Filled),
                 execution_order(OrderType::StopMarket, OrderStatus::Canceled),
                 execution_order(OrderType::StopLimit, OrderStatus::Canceled, "x"),
                 execution_order(OrderType::StopMarket, OrderStatus::Expired),
                 execution_order(OrderType::Limit, OrderStatus::New), execution_order(OrderType::Market, OrderStatus::New)})},
        {"items without side or order type are skipped",
         spot("executions", "update",
              R"({"exec_type":"trade","order_id":"O2","symbol":"ETH/USD","side":"buy"},{"order_id":"O3","order_type":"limit"},)" +
                  std::string(kExecution)),
         events({kExecutionOrder})},
        {"zero and unreadable prices are none, amounts 0",
         spot("executions", "update",
              R"({"order_id":"O1","symbol":"ETH/USD","side":"buy","order_type":"limit","limit_price":0,"avg_price":"x","order_qty":"y"})"),
         events({order("O1", std::nullopt, sym("ETH", "USD"), Side::Buy, OrderType::Limit, OrderStatus::New, "0", "0",
                       std::nullopt, std::nullopt)})},
        {"an execution without order id",
         spot("executions", "update", R"({"symbol":"ETH/USD","side":"buy","order_type":"limit"})"),
         error("missing order_id")},
        {"an undocumented order type", spot("executions", "update", execution(R"("order_type":"twap")")),
         error("unknown order type twap")},
        {"an execution of unknown side",
         spot("executions", "update", R"({"order_id":"O1","symbol":"ETH/USD","side":"short","order_type":"limit"})"),
         error("unknown side short")},
        // ---- spot frames that carry no events
        {"heartbeat", R"({"channel":"heartbeat"})", none()},
        {"status", R"({"channel":"status","type":"update","data":[{"api_version":"v2","connection_id":1,"system":"online","version":"2.0.0"}]})",
         none()},
        {"subscribe acknowledgement", R"({"method":"subscribe","result":{"channel":"ticker","snapshot":true,"symbol":"BTC/USD"},"success":true,"time_in":"2023-09-25T09:04:31.742599Z","time_out":"2023-09-25T09:04:31.742648Z"})",
         none()},
        {"another channel", spot("ohlc", "update", R"({"symbol":"BTC/USD"})"), none()},
        {"a channel that is no text", R"({"channel":1,"data":[]})", none()},
        {"not JSON", "{", error("EOF while parsing an object at line 1 column 1")},
        // ---- futures market feeds
        {"futures book buy",
         futures("book", R"("side":"buy","seq":61,"price":34255.0,"qty":1.5,"timestamp":1612269953629)"),
         events({BookDelta{sym("BTC", "USD"), 61, 61, {{dec("34255.0"), dec("1.5")}}, {}, 1612269953629}})},
        {"futures book sell", futures("book", R"("side":"sell","seq":7,"price":"1","qty":"2")"),
         events({BookDelta{sym("BTC", "USD"), 7, 7, {}, {{dec("1"), dec("2")}}, 0}})},
        {"futures book of another side", futures("book", R"("side":"bid","seq":7,"price":1,"qty":2)"), none()},
        {"futures book without qty", futures("book", R"("side":"buy","seq":7,"price":1)"), none()},
        {"futures book snapshot",
         futures("book_snapshot",
                 R"("timestamp":1612269825817,"seq":326072249,"tickSize":null,"bids":[{"price":34892.5,"qty":6385},{"price":1},{"price":34892,"qty":10924}],"asks":[{"price":34911.5,"qty":20598}])"),
         events({OrderBookSnapshot{sym("BTC", "USD"), 326072249, {{dec("34892.5"), dec("6385")}, {dec("34892"), dec("10924")}},
                                   {{dec("34911.5"), dec("20598")}}, 1612269825817}})},
        {"futures book snapshot without sides", futures("book_snapshot", R"("seq":-1)"),
         events({OrderBookSnapshot{sym("BTC", "USD"), 0, {}, {}, 0}})},
        {"futures trade", futures("trade", R"("uid":"05af78ac","side":"sell","type":"fill","seq":653355,"time":1612266317519,"qty":15000,"price":34969.5)"),
         events({TradePrint{sym("BTC", "USD"), dec("34969.5"), dec("15000"), Side::Sell, 1612266317519}})},
        {"futures trade of another side", futures("trade", R"("side":"Sell","time":1,"qty":1,"price":1)"), none()},
        {"futures trade snapshot skips what it cannot read",
         futures("trade_snapshot",
                 R"("trades":[{"side":"buy","time":1,"qty":1,"price":2},{"side":"long","time":2,"qty":1,"price":2},{"side":"sell","time":3,"qty":"3","price":"4"}])"),
         events({TradePrint{sym("BTC", "USD"), dec("2"), dec("1"), Side::Buy, 1},
                 TradePrint{sym("BTC", "USD"), dec("4"), dec("3"), Side::Sell, 3}})},
        {"futures trade snapshot without trades", futures("trade_snapshot", R"("trades":{})"), none()},
        {"futures ticker",
         futures("ticker", R"("time":1612270825253,"bid":34832.5,"ask":34847.5,"volume":7243,"last":34843.5,"markPrice":34845)"),
         events({Ticker{sym("BTC", "USD"), dec("34843.5"), dec("34832.5"), dec("34847.5"), dec("7243"), 1612270825253}})},
        {"futures ticker without bid", futures("ticker", R"("last":1,"ask":"x")"),
         events({Ticker{sym("BTC", "USD"), dec("1"), Decimal(), Decimal(), Decimal(), 0}})},
        {"futures ticker without last", futures("ticker", R"("bid":1)"), none()},
        {"the map names the symbol", R"({"feed":"trade","product_id":"PF_ETHUSD","side":"buy","time":1,"qty":1,"price":2})",
         events({TradePrint{sym("ETH", "USDT"), dec("2"), dec("1"), Side::Buy, 1}})},
        {"a product never subscribed", R"({"feed":"trade","product_id":"PF_SOLUSD","side":"buy","time":1,"qty":1,"price":2})",
         none()},
        {"no product id", R"({"feed":"ticker","last":1})", none()},
        {"another feed", futures("heartbeat", R"("time":1)"), none()},
        // ---- the time reader
        {"times: fractional, negative, beyond the signed range, text",
         futures("trade_snapshot",
                 R"("trades":[{"side":"buy","time":1.5,"qty":1,"price":1},{"side":"buy","time":-5,"qty":1,"price":1},{"side":"buy","time":9223372036854775807,"qty":1,"price":1},{"side":"buy","time":9223372036854775808,"qty":1,"price":1},{"side":"buy","time":"7","qty":1,"price":1}])"),
         events({TradePrint{sym("BTC", "USD"), dec("1"), dec("1"), Side::Buy, 0},
                 TradePrint{sym("BTC", "USD"), dec("1"), dec("1"), Side::Buy, -5},
                 TradePrint{sym("BTC", "USD"), dec("1"), dec("1"), Side::Buy, 9223372036854775807},
                 TradePrint{sym("BTC", "USD"), dec("1"), dec("1"), Side::Buy, 0},
                 TradePrint{sym("BTC", "USD"), dec("1"), dec("1"), Side::Buy, 0}})},
        // ---- futures private feeds
        {"futures balances are the flex wallet's, in name order",
         R"({"feed":"balances","holding":{"USD":1},"flex_futures":{"currencies":{"XBT":{"quantity":2,"available":1.5},"USD":{"quantity":"12.5","available":20},"ETH":{"quantity":3}},"balance_value":5000.0},"seq":4})",
         events({std::vector<Balance>{{"ETH", dec("3"), Decimal()},
                                      {"USD", dec("20"), Decimal()},
                                      {"XBT", dec("1.5"), dec("0.5")}}})},
        {"futures balances snapshot, no currencies", R"({"feed":"balances_snapshot","flex_futures":{"currencies":{}}})",
         events({std::vector<Balance>{}})},
        {"futures balances with unreadable amounts read them 0",
         R"({"feed":"balances","flex_futures":{"currencies":{"USD":{"quantity":null,"available":"x"}}}})",
         events({std::vector<Balance>{{"USD", Decimal(), Decimal()}}})},
        {"futures balances of the holding wallet alone", R"({"feed":"balances","holding":{"USD":5000.0},"futures":{}})",
         none()},
        {"futures balances whose flex wallet has no currencies", R"({"feed":"balances","flex_futures":{}})", none()},
        {"futures open order", fmt::format(R"({{"feed":"open_orders","order":{},"is_cancel":false,"reason":"new_placed_order_by_user"}})", kFuturesOrder),
         events({kFuturesOrderEvent})},
        {"futures open order cancelled keeps what was filled",
         R"({"feed":"open_orders","order":{"instrument":"PF_ETHUSD","qty":"2","filled":1,"limit_price":0,"type":"stop","order_id":"o9","cli_ord_id":"mine","direction":1},"is_cancel":true,"reason":"cancelled_by_user"})",
         events({order("o9", "mine", sym("ETH", "USD"), Side::Sell, OrderType::StopMarket, OrderStatus::Canceled, "2",
                       "1", std::nullopt, std::nullopt)})},
        {"futures open order, a stop with a limit price",
         R"({"feed":"open_orders","order":{"instrument":"FI_XBTUSD_210625","qty":1,"limit_price":5,"type":"take_profit","direction":0}})",
         events({order("", std::nullopt, sym("BTC", "USD"), Side::Buy, OrderType::StopLimit, OrderStatus::New, "1", "0",
                       dec("5"), std::nullopt)})},
        {"futures open order without direction",
         R"({"feed":"open_orders","order":{"instrument":"PF_XBTUSD","type":"limit"},"is_cancel":false})",
         error("missing order direction")},
        {"futures open order of direction 2", R"({"feed":"open_orders","order":{"direction":2}})",
         error("missing order direction")},
        {"futures open orders without order", R"({"feed":"open_orders","order_id":"x","is_cancel":true})", none()},
        {"futures open orders snapshot",
         fmt::format(R"({{"feed":"open_orders_snapshot","account":"a","orders":[{},{}]}})", kFuturesOrder, kFuturesOrder),
         events({kFuturesOrderEvent, kFuturesOrderEvent})},
        {"futures open orders snapshot with a bad order",
         fmt::format(R"({{"feed":"open_orders_snapshot","orders":[{},{{"direction":"0"}}]}})", kFuturesOrder),
         error("missing order direction")},
        {"futures open orders snapshot without orders", R"({"feed":"open_orders_snapshot","orders":null})", none()},
        {"futures challenge answer", R"({"event":"challenge","message":"226aee50-88fc-4618-a42a-34f7709570b2"})", none()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> got;
        const Result<void> result = kraken::parse_frame(c.frame, kIndex, got);
        EXPECT_EQ(describe(result, got), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
