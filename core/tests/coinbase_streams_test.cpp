// Coinbase's market-data stream: the frame parser over a table of frames,
// and the subscriptions through the fake connector, each carrying a token
// made when it is sent.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "exchanges/coinbase/client.hpp"
#include "exchanges/coinbase/frames.hpp"
#include "support/coinbase_rest.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

std::vector<std::string> texts(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(to_text(e));
    return out;
}

// The events of one frame as texts; nullopt when the frame is refused.
std::optional<std::vector<std::string>> frame_events(std::string_view frame) {
    std::vector<Event> events;
    if (!coinbase::read_stream_frame(frame, {}, events)) return std::nullopt;
    return texts(events);
}

std::string trade(std::string_view base, std::string_view price, std::string_view size, Side aggressor) {
    return to_text(Event(TradePrint{Symbol::make(base, "USD"), dec(price), dec(size), aggressor, 0}));
}

TEST(CoinbaseFrames, EachChannelGivesItsEventsNoneOrARefusal) {
    struct Case {
        std::string_view name;
        std::string_view frame;
        std::optional<std::vector<std::string>> events;  // nullopt: refused
    };
    const Symbol btc_usd = Symbol::make("BTC", "USD");
    const Case cases[] = {
        {"two events of two trades, in order",
         R"({"channel":"market_trades","events":[)"
         R"({"type":"snapshot","trades":[{"product_id":"BTC-USD","price":"1","size":"2","side":"BUY"},)"
         R"({"product_id":"BTC-USD","price":"3","size":"4","side":"SELL"}]},)"
         R"({"type":"update","trades":[{"product_id":"ETH-USD","price":"5","size":"6","side":"SELL"},)"
         R"({"product_id":"ETH-USD","price":"7","size":"8","side":"BUY"}]}]})",
         std::vector<std::string>{trade("BTC", "1", "2", Side::Buy), trade("BTC", "3", "4", Side::Sell),
                                  trade("ETH", "5", "6", Side::Sell), trade("ETH", "7", "8", Side::Buy)}},
        {"a side in lower case refuses the whole frame",
         R"({"channel":"market_trades","events":[{"trades":[)"
         R"({"product_id":"BTC-USD","price":"1","size":"2","side":"BUY"},)"
         R"({"product_id":"BTC-USD","price":"3","size":"4","side":"buy"}]}]})",
         std::nullopt},
        {"a trade without a size", R"({"channel":"market_trades","events":[{"trades":[{"product_id":"BTC-USD","price":"1","side":"BUY"}]}]})",
         std::nullopt},
        {"a trade price as a number", R"({"channel":"market_trades","events":[{"trades":[{"product_id":"BTC-USD","price":1,"size":"2","side":"BUY"}]}]})",
         std::nullopt},
        {"a trade price that is no decimal", R"({"channel":"market_trades","events":[{"trades":[{"product_id":"BTC-USD","price":"x","size":"2","side":"BUY"}]}]})",
         std::nullopt},
        {"trades absent or not an array, events not objects: nothing",
         R"({"channel":"market_trades","events":[{},{"trades":{}},7]})", std::vector<std::string>{}},
        {"a book event: bids exactly, everything else an ask",
         R"({"channel":"l2_data","events":[{"type":"update","product_id":"BTC-USD","updates":[)"
         R"({"side":"bid","price_level":"10","new_quantity":"1"},)"
         R"({"side":"offer","price_level":"11","new_quantity":"0"},)"
         R"({"side":"bid","price_level":"9","new_quantity":"2.5"},)"
         R"({"side":"BID","price_level":"8","new_quantity":"3"},)"
         R"({"price_level":"12","new_quantity":"4"}]}]})",
         std::vector<std::string>{to_text(Event(BookDelta{btc_usd, 0, 0, {{dec("10"), dec("1")}, {dec("9"), dec("2.5")}},
                                                          {{dec("11"), dec("0")}, {dec("8"), dec("3")}, {dec("12"), dec("4")}},
                                                          0}))}},
        {"a book event without product or updates is an empty delta of no market",
         R"({"channel":"l2_data","events":[{"type":"snapshot"},{"product_id":"ETH-USD","updates":"none"}]})",
         std::vector<std::string>{to_text(Event(BookDelta{Symbol::make("", ""), 0, 0, {}, {}, 0})),
                                  to_text(Event(BookDelta{Symbol::make("ETH", "USD"), 0, 0, {}, {}, 0}))}},
        {"a book update without a quantity",
         R"({"channel":"l2_data","events":[{"product_id":"BTC-USD","updates":[{"side":"bid","price_level":"10"}]}]})",
         std::nullopt},
        {"a ticker", R"({"channel":"ticker","events":[{"type":"update","tickers":[{"product_id":"BTC-USD","price":"5",)"
                     R"("best_bid":"4","best_ask":"6","volume_24_h":"7"}]}]})",
         std::vector<std::string>{to_text(Event(Ticker{btc_usd, dec("5"), dec("4"), dec("6"), dec("7"), 0}))}},
        {"a ticker without a best bid, with an unreadable ask: zero",
         R"({"channel":"ticker","events":[{"tickers":[{"product_id":"BTC-USD","price":"5","best_ask":"n/a"}]}]})",
         std::vector<std::string>{to_text(Event(Ticker{btc_usd, dec("5"), dec("0"), dec("0"), dec("0"), 0}))}},
        {"a ticker without a price", R"({"channel":"ticker","events":[{"tickers":[{"product_id":"BTC-USD","best_bid":"4"}]}]})",
         std::nullopt},
        {"a product id that does not split", R"({"channel":"ticker","events":[{"tickers":[{"product_id":"BTC","price":"5"}]}]})",
         std::vector<std::string>{to_text(Event(Ticker{Symbol::make("BTC", ""), dec("5"), dec("0"), dec("0"), dec("0"), 0}))}},
        {"a subscriptions frame",
         R"({"channel":"subscriptions","events":[{"subscriptions":{"level2":["BTC-USD"]}}]})", std::vector<std::string>{}},
        {"a heartbeats frame", R"({"channel":"heartbeats","events":[{"heartbeat_counter":"3049"}]})",
         std::vector<std::string>{}},
        {"the book channel's subscribed name", R"({"channel":"level2","events":[{"product_id":"BTC-USD"}]})",
         std::vector<std::string>{}},
        {"no channel", R"({"events":[{"product_id":"BTC-USD"}]})", std::vector<std::string>{}},
        {"a channel that is no text", R"({"channel":["l2_data"],"events":[{"product_id":"BTC-USD"}]})",
         std::vector<std::string>{}},
        {"no events", R"({"channel":"l2_data"})", std::vector<std::string>{}},
        {"events that are no array", R"({"channel":"l2_data","events":{"product_id":"BTC-USD"}})",
         std::vector<std::string>{}},
        {"an error message", R"({"type":"error","message":"failure to subscribe"})", std::vector<std::string>{}},
        {"not an object", "[1]", std::vector<std::string>{}},
        {"not JSON", "{", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frame_events(c.frame), c.events);
    }
}

}  // namespace
}  // namespace tolvan
