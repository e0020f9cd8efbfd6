// Gate's own published example pushes, kept as the Spot WebSocket v4 page
// shows them (https://www.gate.com/docs/developers/apiv4/ws/en/, "API
// Overview" and "Public Trades Channel"), through the stream frame parser.
#include <gtest/gtest.h>

#include "exchanges/gate/frames.hpp"

namespace tolvan {
namespace {

struct Case {
    const char* name;
    const char* example;
    std::vector<std::string> expected;
};

TEST(GateStreamExamples, ThePublishedPushesGiveTheirEventsOrNone) {
    const Case cases[] = {
        {"API Overview: subscription success", R"({
  "time": 1606292218,
  "time_ms": 1606292218231,
  "channel": "spot.trades",
  "event": "subscribe",
  "result": {
    "status": "success"
  }
})",
         {}},
        // The page's own text has a comma before its closing brace: not JSON.
        {"API Overview: subscription failure", R"({
  "time": 1606292218,
  "time_ms": 1606292218231,
  "channel": "spot.trades",
  "event": "subscribe",
  "error":{
    "code":2,
    "message":"unknown currency pair GIBBERISH_USD"
  },
  "result": null,
})",
         {"error: deserialization error: trailing comma at line 11 column 1"}},
        {"Public Trades Channel: update", R"({
  "time": 1606292218,
  "time_ms": 1606292218231,
  "channel": "spot.trades",
  "event": "update",
  "result": {
    "id": 309143071,
    "create_time": 1606292218,
    "create_time_ms": "1606292218213.4578",
    "side": "sell",
    "currency_pair": "GT_USDT",
    "amount": "16.4700000000",
    "price": "0.4705000000"
  }
})",
         {to_text(Event(TradePrint{Symbol::make("GT", "USDT"), Decimal::parse("0.4705000000").value(),
                                   Decimal::parse("16.4700000000").value(), Side::Sell, 1606292218213}))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> events;
        const auto result = gate::parse_frame(c.example, {{"GT_USDT", Symbol::make("GT", "USDT")}}, events);
        std::vector<std::string> got;
        if (!result) got.push_back("error: " + result.error().to_string());
        for (const Event& e : events) got.push_back(to_text(e));
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace
}  // namespace tolvan
