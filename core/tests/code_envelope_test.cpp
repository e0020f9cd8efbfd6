// The {"code","msg","data"} reply envelope read one way for the venues that
// use it: the judge a REST session calls on every reply, and the payload or
// the venue's error by its table.
#include "exchanges/code_envelope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fakes.hpp"

namespace tolvan {
namespace {

constexpr ErrorRow kRows[] = {{"429", ErrorMeaning::RateLimited}, {"404", ErrorMeaning::NotFound}};
constexpr ErrorTable kTable(kRows);
constexpr std::string_view kOk = "00000";

TEST(CodeEnvelope, RepliesJudgedAndReadByTheirCode) {
    struct Case {
        std::string name;
        std::string body;
        Result<std::optional<VenueRefusal>> judged;
        Result<json::Value> read;
    };
    const std::vector<Case> cases = {
        {"accepted", R"({"code":"00000","msg":"","data":{"a":"1"}})", std::nullopt, json::object({{"a", "1"}})},
        {"accepted without data", R"({"code":"00000"})", std::nullopt, json::Value()},
        {"a named code", R"({"code":"404","msg":"no such order"})", VenueRefusal{"404", "no such order"},
         fail(ExchangeError::not_found("no such order"))},
        {"an unnamed code without a message", R"({"code":"1","data":[]})", VenueRefusal{"1", ""},
         fail(ExchangeError::venue("1", ""))},
        {"a numeric code", R"({"code":0})",
         fail(ExchangeError::deserialization("invalid type: integer `0`, expected a string at line 1 column 9")),
         fail(ExchangeError::deserialization("invalid type: integer `0`, expected a string at line 1 column 9"))},
        {"no code", R"({"msg":"x"})", fail(ExchangeError::deserialization("missing field `code` at line 1 column 11")),
         fail(ExchangeError::deserialization("missing field `code` at line 1 column 11"))},
    };
    const ReplyJudge judge = code_envelope_judge(kOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judge(testing::http_reply(200, c.body)), c.judged);
        EXPECT_EQ(read_code_envelope(c.body, kOk, kTable), c.read);
    }
    // An accepted body's payload, whatever its code.
    EXPECT_EQ(code_envelope_data(R"({"code":"1","data":[1]})"), json::array({1}));
    EXPECT_EQ(read_code_envelope(R"({"code":"00000"} x)", kOk, kTable).error().kind(),
              ExchangeError::Kind::Deserialization);
}

}  // namespace
}  // namespace tolvan
