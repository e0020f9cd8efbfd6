// Upbit's readers over hostile text: the stream frame parser gives an event,
// nothing, or a Deserialization error, never another failure; the order,
// candle, account and book readers and the reading of failed replies take
// any JSON value without another failure either.
#include <string_view>

#include "event.hpp"
#include "exchanges/upbit/client.hpp"
#include "json.hpp"
#include "support.hpp"

namespace tolvan::fuzz {
namespace {

void check_deserialization(const ExchangeError& error, std::string_view what) {
    check(error.kind() == ExchangeError::Kind::Deserialization,
          fmt::format("{} failed as {:?}", what, error.to_string()));
}

void check_frame(std::string_view text) {
    std::vector<Event> events;
    upbit::StreamQuotes quotes;
    if (auto read = upbit::read_stream_frame(text, quotes, events); !read) {
        check_deserialization(read.error(), "frame");
        check(events.empty(), "a refused frame left events behind");
        return;
    }
    check(events.size() <= 1, "a frame gave more than one event");
    check(quotes.books.symbols() <= 1, "a frame kept more than its own market");
    for (const Event& event : events) (void)to_text(event);
}

void check_readers(std::string_view text) {
    const auto parsed = json::parse(text);
    if (!parsed) return;
    const Symbol symbol = Symbol::make("BTC", "KRW");
    if (auto order = upbit::upbit_order(symbol, *parsed); !order) check_deserialization(order.error(), "order");
    if (auto row = upbit::upbit_order_row(std::nullopt, *parsed); !row) check_deserialization(row.error(), "row");
    if (auto candle = upbit::upbit_candle(*parsed); !candle) check_deserialization(candle.error(), "candle");
    (void)upbit::upbit_balance_row(*parsed);
    if (const json::Array* units = parsed->as_array()) {
        OrderBookSnapshot book;
        if (auto read = upbit::read_book_units(*units, book); !read) check_deserialization(read.error(), "units");
    }
}

void check_replies(std::string_view text) {
    for (const std::uint16_t status : {200, 400, 401, 404, 429, 500}) {
        HttpResponse reply;
        reply.status = status;
        reply.body = std::string(text);
        auto read = upbit::upbit_error_from_response(reply);
        if (status == 200) {
            check(read.has_value() || read.error().kind() == ExchangeError::Kind::Deserialization,
                  "a successful reply failed as something else than its body");
        } else {
            check(!read.has_value(), "a failed reply was read as a success");
            (void)read.error().to_string();
        }
    }
}

}  // namespace
}  // namespace tolvan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvan::fuzz;
    return check_all(data, size, {check_frame, check_readers, check_replies});
}
