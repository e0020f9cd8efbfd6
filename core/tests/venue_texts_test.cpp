// The refusals every venue shares and the pairing of batch requests with the
// venue's per-leg entries.
#include "exchanges/venue_texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fakes.hpp"

namespace tolvan {
namespace {

TEST(VenueTexts, OrderIdsOutsideTheSafeShapeAreRefused) {
    const Result<void> refused = fail(ExchangeError::invalid_order(kOrderIdShape));
    struct Case {
        std::string name;
        std::string id;
        Result<void> expected;
    };
    const std::vector<Case> cases = {
        {"digits", "1234567890", {}},
        {"every allowed character", "AZaz09-_.", {}},
        {"64 characters", std::string(64, 'a'), {}},
        {"65 characters", std::string(65, 'a'), refused},
        {"empty", "", refused},
        {"a slash would change the path", "1/../cancel", refused},
        {"a dot alone names the same path", ".", refused},
        {"two dots name the parent path", "..", refused},
        {"three dots are no path segment", "...", {}},
        {"dots around a digit", ".1.", {}},
        {"a query separator", "1?x=2", refused},
        {"a space", "1 2", refused},
        {"a percent sign", "%2F", refused},
        {"a tilde", "a~b", refused},
        {"outside ASCII", "\xc3\xa9", refused},
        {"a NUL byte", std::string("1\0", 2), refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_order_id(c.id), c.expected);
        EXPECT_EQ(has_order_id_shape(c.id), c.expected.has_value());
    }
    EXPECT_EQ(refused.error().to_string(),
              "invalid order: order id must be 1 to 64 letters, digits, '-', '_' or '.'");
}

TEST(VenueTexts, ATriggerOrderOffItsPathNamesTheVenue) {
    const std::string blanks(18, ' ');
    for (std::string_view venue : {"OKX", "Bybit"}) {
        SCOPED_TRACE(venue);
        EXPECT_EQ(trigger_not_on_path(venue).to_string(),
                  fmt::format("exchange error (code unsupported): {}: trigger (stop) orders are not implemented on "
                              "this path;{}sending one without its trigger price would execute immediately{}instead "
                              "of resting",
                              venue, blanks, blanks));
    }
}

TEST(VenueTexts, OrderFlagsAVenueCannotCarryNameTheVenue) {
    const std::string blanks18(18, ' ');
    const std::string blanks27(27, ' ');
    EXPECT_EQ(reduce_only_on_spot("Bybit").to_string(),
              fmt::format("exchange error (code unsupported): Bybit: reduce_only on a spot order cannot be expressed "
                          "on this order path (spot holds balances, not positions, and has none to reduce);{}sending "
                          "the order without it would place a different order than requested",
                          blanks18));
    const ExchangeError hedge = one_way_only("KuCoin Futures");
    EXPECT_EQ(hedge, ExchangeError::unsupported(fmt::format(
                         "KuCoin Futures is one-way only; PositionMode::Hedge cannot be{}expressed on its orders", blanks27)));
    EXPECT_EQ(hedge.message().size(), 111u);
}

TEST(VenueTexts, AnOperationNotServedYetNamesVenueAndOperation) {
    EXPECT_EQ(not_served_yet("Bitget", "subscribe_trades"),
              ExchangeError::unsupported("Bitget: subscribe_trades is not available on this client yet"));
}

TEST(VenueTexts, ABatchOfSeveralMarketsIsRefused) {
    auto order = [](std::string_view base, std::string_view quote) {
        OrderRequest request;
        request.symbol = Symbol::make(base, quote);
        return request;
    };
    const Result<void> refused = fail(ExchangeError::invalid_order(kBatchOneMarket));
    struct Case {
        std::string name;
        std::vector<OrderRequest> requests;
        Result<void> expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"one order", {order("BTC", "USDT")}, {}},
        {"one market", {order("BTC", "USDT"), order("btc", "usdt"), order("BTC", "USDT")}, {}},
        {"another base", {order("BTC", "USDT"), order("ETH", "USDT")}, refused},
        {"another quote, last", {order("BTC", "USDT"), order("BTC", "USDT"), order("BTC", "USDC")}, refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_one_market(c.requests), c.expected);
    }
    EXPECT_EQ(refused.error().to_string(), "invalid order: a batch must hold orders of one market");
}

// Entries of a toy reply: an order id, or a refusal code.
struct Entry {
    std::string id;
    std::string code;
};

std::optional<VenueRefusal> refusal_of(const Entry& entry) {
    if (entry.code.empty()) return std::nullopt;
    return VenueRefusal{entry.code, "refused " + entry.id};
}

BatchLeg leg_of(const Entry& entry) {
    if (auto refused = refusal_of(entry)) return fail(ExchangeError::order_rejected(refused->code, refused->message));
    Order order;
    order.id = entry.id;
    return order;
}

TEST(VenueTexts, BatchLegsPairRequestsWithEntriesAndKeepUnansweredOnes) {
    const BatchLeg no_entry = fail(ExchangeError::deserialization("batch reply has no entry for this order"));
    auto placed = [](std::string id) {
        Order order;
        order.id = std::move(id);
        return BatchLeg(order);
    };
    struct Case {
        std::string name;
        std::size_t requests;
        std::vector<Entry> entries;
        std::vector<BatchLeg> expected;
    };
    const std::vector<Case> cases = {
        {"every request answered", 2, {{"1", ""}, {"2", "-2022"}},
         {placed("1"), fail(ExchangeError::order_rejected("-2022", "refused 2"))}},
        {"requests beyond the reply get an error entry", 3, {{"1", ""}}, {placed("1"), no_entry, no_entry}},
        {"an empty reply", 1, {}, {no_entry}},
        {"every entry the reply holds is kept", 1, {{"1", ""}, {"2", ""}}, {placed("1"), placed("2")}},
        {"no requests", 0, {}, {}},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(batch_legs(c.requests, std::span(c.entries), leg_of), c.expected);
    }
}

TEST(VenueTexts, ABatchCancelReportsItsFirstFailedOrUnansweredId) {
    struct Case {
        std::string name;
        std::vector<std::string> ids;
        std::vector<Entry> entries;
        Result<void> expected;
    };
    const std::vector<Case> cases = {
        {"all cancelled", {"1", "2"}, {{"1", ""}, {"2", ""}}, {}},
        {"a refused leg is an order rejection with the venue's code and message", {"1", "2", "3"},
         {{"1", ""}, {"2", "-2011"}, {"3", "-2013"}}, fail(ExchangeError::order_rejected("-2011", "refused 2"))},
        {"an id without an entry", {"1", "2"}, {{"1", ""}},
         fail(ExchangeError::deserialization("batch cancel reply has no entry for order 2"))},
        {"a refusal before a missing entry comes first", {"1", "2"}, {{"1", "-1"}},
         fail(ExchangeError::order_rejected("-1", "refused 1"))},
        {"no ids", {}, {{"1", "-1"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(batch_cancel_outcome(std::span<const std::string>(c.ids), std::span<const Entry>(c.entries),
                                       refusal_of),
                  c.expected);
    }
    // A venue reading its refused entries itself keeps the pairing and the
    // no-entry text.
    const auto not_found = [](const Entry& entry) -> std::optional<ExchangeError> {
        if (entry.code.empty()) return std::nullopt;
        return ExchangeError::not_found(entry.code);
    };
    const std::vector<std::string> ids = {"1", "2", "3"};
    EXPECT_EQ(batch_cancel_failure(std::span<const std::string>(ids),
                                   std::span<const Entry>(std::vector<Entry>{{"1", ""}, {"2", "gone"}}), not_found),
              fail(ExchangeError::not_found("gone")));
    EXPECT_EQ(batch_cancel_failure(std::span<const std::string>(ids),
                                   std::span<const Entry>(std::vector<Entry>{{"1", ""}, {"2", ""}}), not_found),
              fail(ExchangeError::deserialization("batch cancel reply has no entry for order 3")));
}

}  // namespace
}  // namespace tolvan
