// The shared order channel: a venue's classifier reads each reply, and a
// refusal maps through the venue's error table.
#include "exchanges/ws_order_channel.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace tolvan {
namespace {

using testing::FakeWsConnection;
using testing::FakeWsConnector;

// A venue whose replies are {"id":N,"code":C,"msg":M,"data":D}, code "0"
// for success.
std::expected<json::Value, VenueRefusal> classify(json::Value&& reply) {
    const std::string code(reply["code"].as_str().value_or(""));
    if (code == "0") return std::move(reply["data"]);
    return std::unexpected(VenueRefusal{code, std::string(reply["msg"].as_str().value_or(""))});
}

constexpr ErrorRow kRows[] = {
    {"50111", ErrorMeaning::AuthenticationFailed},
    {"51008", ErrorMeaning::InsufficientBalance, "insufficient"},
};
constexpr ErrorTable kTable(kRows, ErrorMeaning::OrderRejected);

TEST(WsOrderChannel, RepliesGiveTheirResultOrTheTablesError) {
    struct Case {
        const char* name;
        std::string reply;  // "{}" takes the id; empty: none comes
        Result<json::Value> expected;
    };
    const Case cases[] = {
        {"success", R"({{"id":{},"code":"0","data":[{{"ordId":"7"}}]}})", json::parse(R"([{"ordId":"7"}])").value()},
        {"named code", R"({{"id":{},"code":"50111","msg":"Invalid OK-ACCESS-KEY"}})",
         fail(ExchangeError::authentication_failed("Invalid OK-ACCESS-KEY"))},
        {"code with its words", R"({{"id":{},"code":"51008","msg":"Order failed. Insufficient USDT balance"}})",
         fail(ExchangeError::insufficient_balance())},
        {"code without its words", R"({{"id":{},"code":"51008","msg":"Order failed"}})",
         fail(ExchangeError::order_rejected("51008", "Order failed"))},
        {"unnamed code", R"({{"id":{},"code":"51400","msg":"Cancellation failed"}})",
         fail(ExchangeError::order_rejected("51400", "Cancellation failed"))},
        {"no reply", "", fail(ExchangeError::timeout())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWsConnector fakes;
        fakes.prepare()->on_send([reply = c.reply](FakeWsConnection& conn, const std::string& text) {
            if (reply.empty()) return;
            conn.push_text(fmt::format(fmt::runtime(reply), *json::parse(text)->get("id")->as_u64()));
        });
        WsRequester requester("wss://orders.example/ws", Duration{0, 0}, read_reply_id);
        WsOrderChannel channel(requester, classify, kTable);
        auto conn = fakes.connector();
        const auto result = channel.call(conn.get(), [](std::uint64_t id) -> Result<std::string> {
            return json::object({{"id", id}, {"op", "order"}}).dump();
        });
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(fakes.last()->sent(), std::vector<std::string>{R"({"id":1,"op":"order"})"});
    }
}

}  // namespace
}  // namespace tolvan
