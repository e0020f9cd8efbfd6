#include "exchanges/error_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvan {
namespace {

constexpr ErrorRow kRows[] = {
    {"-2010", ErrorMeaning::InsufficientBalance, "insufficient balance"},
    {"-2010", ErrorMeaning::OrderRejected},
    {"-2015", ErrorMeaning::AuthenticationFailed},
    {"-1003", ErrorMeaning::RateLimited},
    {"51001", ErrorMeaning::InvalidSymbol},
};
constexpr ErrorTable kTable(kRows);
constexpr ErrorTable kOrderTable(kRows, ErrorMeaning::OrderRejected);

TEST(ErrorTable, CodesMapByMeaningAndWordsDecideSharedCodes) {
    struct Case {
        const char* name;
        const ErrorTable& table;
        std::string code;
        std::string message;
        ExchangeError expected;
    };
    const std::vector<Case> cases = {
        {"words present, any case", kTable, "-2010", "Account has INSUFFICIENT balance for requested action.",
         ExchangeError::insufficient_balance()},
        {"words absent: the next row of the code", kTable, "-2010", "Order would immediately match and take.",
         ExchangeError::order_rejected("-2010", "Order would immediately match and take.")},
        {"authentication keeps the message", kTable, "-2015", "Invalid API-key, IP, or permissions for action.",
         ExchangeError::authentication_failed("Invalid API-key, IP, or permissions for action.")},
        {"invalid symbol", kTable, "51001", "Instrument ID does not exist",
         ExchangeError::invalid_symbol("Instrument ID does not exist")},
        {"unnamed code: venue error", kTable, "-1013", "Filter failure: LOT_SIZE",
         ExchangeError::venue("-1013", "Filter failure: LOT_SIZE")},
        {"unnamed code on an order table", kOrderTable, "-1013", "Filter failure: LOT_SIZE",
         ExchangeError::order_rejected("-1013", "Filter failure: LOT_SIZE")},
        {"a code is matched whole, not by prefix", kTable, "-20101", "insufficient balance",
         ExchangeError::venue("-20101", "insufficient balance")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.table.error(c.code, c.message), c.expected);
    }
}

TEST(ErrorTable, RateLimitKeepsTheAdvisedWaitAndACallerFallbackWins) {
    const Duration wait{2, 0};
    EXPECT_EQ(kTable.error("-1003", "Too many requests", wait), ExchangeError::rate_limited(wait));
    EXPECT_EQ(kTable.error("-9999", "odd", ErrorMeaning::OrderRejected), ExchangeError::order_rejected("-9999", "odd"));
    EXPECT_EQ(kTable.meaning("-9999", "odd"), std::nullopt);
    EXPECT_EQ(kTable.meaning("-2010", "insufficient balance"), ErrorMeaning::InsufficientBalance);
}

}  // namespace
}  // namespace tolvan
