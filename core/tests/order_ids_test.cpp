#include "exchanges/order_ids.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exchanges/bitget/client.hpp"
#include "exchanges/coinbase/client.hpp"
#include "exchanges/htx/client.hpp"
#include "exchanges/kucoin/client.hpp"
#include "json.hpp"
#include "support/bitget_signed.hpp"
#include "support/coinbase_rest.hpp"
#include "support/fakes.hpp"
#include "support/htx_rest.hpp"
#include "support/kucoin_rest.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::limit;

// ---- The source --------------------------------------------------------------------------

TEST(OrderIdSource, IdsAreThePrefixTheRandomPartAndAHexCounter) {
    OrderIdSource source("tvex-", 40, testing::fixed_random());
    std::vector<std::string> ids;
    for (int i = 0; i < 17; ++i) ids.push_back(source.next());
    struct Case {
        std::size_t index;
        std::string_view expected;
    };
    const Case cases[] = {{0, "tvex-0123456789abcdef-0"},
                          {9, "tvex-0123456789abcdef-9"},
                          {10, "tvex-0123456789abcdef-a"},
                          {16, "tvex-0123456789abcdef-10"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(ids.at(c.index), c.expected);
    }
}

TEST(OrderIdSource, ACounterThatNoLongerFitsRestartsBehindAFreshRandomPart) {
    struct Case {
        std::size_t max_length;
        std::size_t ids_per_draw;
        std::string_view last_of_first_draw;
    };
    // "p-", 16 hex digits and "-" take 19 characters.
    const Case cases[] = {{20, 16, "p-0000000000000000-f"}, {21, 256, "p-0000000000000000-ff"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_length);
        std::uint8_t draws = 0;
        // Each draw fills the buffer with its own number: 00..., then 01...
        OrderIdSource source("p-", c.max_length, [&draws](std::span<std::uint8_t> out) {
            std::ranges::fill(out, draws);
            ++draws;
        });
        std::set<std::string> ids;
        std::string last;
        for (std::size_t i = 0; i < c.ids_per_draw; ++i) {
            last = source.next();
            EXPECT_LE(last.size(), c.max_length) << last;
            ids.insert(last);
        }
        EXPECT_EQ(draws, 1);
        EXPECT_EQ(last, c.last_of_first_draw);
        EXPECT_EQ(source.next(), "p-0101010101010101-0");
        EXPECT_EQ(draws, 2);
        EXPECT_EQ(ids.size(), c.ids_per_draw);
    }
}

TEST(OrderIdSource, AMaximumWithNoRoomForACounterIsABrokenInvariant) {
    EXPECT_THROW(OrderIdSource("p-", 19, testing::fixed_random()), BrokenInvariant);
    EXPECT_EQ(OrderIdSource("p-", 20, testing::fixed_random()).next(), "p-0123456789abcdef-0");
}

// ---- Random UUIDs -------------------------------------------------------------------------

TEST(RandomUuid, AnyBytesTakeVersionFourAndVariantTen) {
    // Expected texts from Python's uuid.UUID(bytes=..., version=4).
    struct Case {
        std::string_view name;
        std::array<std::uint8_t, 16> bytes;
        std::string_view expected;
    };
    std::array<std::uint8_t, 16> counting{};
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
    std::array<std::uint8_t, 16> ones{};
    ones.fill(0xff);
    const Case cases[] = {
        {"all zero: both fields set", {}, "00000000-0000-4000-8000-000000000000"},
        {"all ones: both fields cleared to their values", ones, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
        {"every byte in its place", counting, "00010203-0405-4607-8809-0a0b0c0d0e0f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(random_uuid([&c](std::span<std::uint8_t> out) {
                      ASSERT_EQ(out.size(), c.bytes.size());
                      std::ranges::copy(c.bytes, out.begin());
                  }),
                  c.expected);
    }
}

// ---- Every venue client that makes ids up ------------------------------------------------

std::optional<std::string> text_at(const json::Value* value) {
    if (value == nullptr || !value->as_str()) return std::nullopt;
    return std::string(*value->as_str());
}

// A venue path that makes up a client order id, and the venue's rule for it.
struct Venue {
    // The venue (letters only: it names the test case).
    std::string_view name;
    // At most this many letters, digits and `punctuation`.
    std::size_t max_length;
    std::string_view punctuation;
    // What every request is answered with.
    std::string reply;
    // A client of the venue (real random source) whose call places one order
    // without a client id.
    std::function<std::function<void()>(std::unique_ptr<Transport>, Clock)> client;
    // The made-up id in an order request's body; none in other bodies.
    std::function<std::optional<std::string>(const json::Value&)> id;
};

std::vector<Venue> venues() {
    const OrderRequest buy = limit("0.5", "30000");
    OrderRequest stop_sell = limit("1", "41000", Side::Sell);
    stop_sell.order_type = OrderType::StopLimit;
    stop_sell.stop_price = Decimal::parse("41500").value();
    return {
        // https://www.kucoin.com/docs/rest/futures-trading/orders/place-order
        {"KuCoin", 40, "_-", testing::kucoin_ok(R"({"orderId":"1"})"),
         [buy](std::unique_ptr<Transport> transport, Clock clock) -> std::function<void()> {
             auto client = std::make_shared<kucoin::KucoinClient>(std::move(transport), ConnectOptions{},
                                                                  testing::kucoin_credentials(), std::move(clock));
             return [client, buy] { (void)client->place_order(buy); };
         },
         [](const json::Value& body) { return text_at(body.get("clientOid")); }},
        // The venue sets no rule; ours is a UUID's length.
        {"Coinbase", 36, "-", R"({"success":true,"success_response":{"order_id":"1"}})",
         [buy](std::unique_ptr<Transport> transport, Clock clock) -> std::function<void()> {
             auto client = std::make_shared<coinbase::CoinbaseClient>(std::move(transport), ConnectOptions{},
                                                                      testing::coinbase_credentials(), std::move(clock));
             return [client, buy] { (void)client->place_order(buy); };
         },
         [](const json::Value& body) { return text_at(body.get("client_order_id")); }},
        // https://huobiapi.github.io/docs/spot/v1/en/#place-a-conditional-order; characters as an id in a
        // signed path may hold them.
        {"HTX", 64, "-_.",
         testing::htx_ok(R"([{"id":100,"type":"spot","subtype":"","state":"working"}])"),
         [stop_sell](std::unique_ptr<Transport> transport, Clock clock) -> std::function<void()> {
             auto client = std::make_shared<htx::HtxClient>(std::move(transport), ConnectOptions{},
                                                            testing::htx_credentials(), std::move(clock));
             return [client, stop_sell] { (void)client->place_order(stop_sell); };
         },
         [](const json::Value& body) { return text_at(body.get("clientOrderId")); }},
        // https://www.bitget.com/api-doc/uta/trade/Place-Batch
        {"Bitget", 32, ".:/_-", testing::bitget_ok(R"({"successList":[],"failureList":[]})"),
         [buy](std::unique_ptr<Transport> transport, Clock clock) -> std::function<void()> {
             auto client = std::make_shared<bitget::BitgetClient>(std::move(transport), ConnectOptions{},
                                                                  testing::bitget_credentials(), std::move(clock));
             return [client, buy] { (void)client->place_batch({buy}); };
         },
         [](const json::Value& body) -> std::optional<std::string> {
             const json::Value* legs = body.get("orderList");
             if (legs == nullptr || !legs->as_array() || legs->as_array()->size() != 1) return std::nullopt;
             return text_at(legs->as_array()->front().get("clientOid"));
         }},
    };
}

bool keeps_to(std::string_view id, const Venue& venue) {
    return !id.empty() && id.size() <= venue.max_length && std::ranges::all_of(id, [&venue](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               venue.punctuation.find(c) != std::string_view::npos;
    });
}

class MadeUpClientOrderIds : public ::testing::TestWithParam<Venue> {};

TEST_P(MadeUpClientOrderIds, TwoClientsMadeAtOneInstantOnOneAccountNeverRepeatAnIdAndKeepToTheVenueRules) {
    constexpr std::size_t kOrdersPerClient = 10'000;
    const Venue& venue = GetParam();
    const testing::FixedClock clock{1'700'000'000'000};
    auto requests = std::make_shared<std::vector<HttpRequest>>();
    // Same credentials, same wall-clock reading, both made before either orders.
    auto first = venue.client(std::make_unique<testing::AnsweringTransport>(venue.reply, requests), clock.clock());
    auto second = venue.client(std::make_unique<testing::AnsweringTransport>(venue.reply, requests), clock.clock());
    for (std::size_t i = 0; i < kOrdersPerClient; ++i) {
        first();
        second();
    }
    std::set<std::string> ids;
    std::size_t sent = 0;
    std::vector<std::string> misfits;
    for (const HttpRequest& request : *requests) {
        if (!request.body) continue;
        const std::optional<std::string> id = venue.id(json::parse(*request.body).value());
        if (!id) continue;
        ++sent;
        ids.insert(*id);
        if (!keeps_to(*id, venue)) misfits.push_back(*id);
    }
    EXPECT_EQ(sent, 2 * kOrdersPerClient);
    EXPECT_EQ(ids.size(), 2 * kOrdersPerClient);
    EXPECT_TRUE(misfits.empty()) << misfits.size() << " ids break the rule, the first " << misfits.front();
}

INSTANTIATE_TEST_SUITE_P(Venues, MadeUpClientOrderIds, ::testing::ValuesIn(venues()),
                         [](const ::testing::TestParamInfo<Venue>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvan
