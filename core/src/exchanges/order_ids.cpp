#include "exchanges/order_ids.hpp"

#include <fmt/format.h>

#include <array>
#include <iterator>
#include <limits>
#include <utility>

#include "encoding.hpp"
#include "error.hpp"

namespace tolvan {
namespace {

constexpr std::size_t kRandomBytes = 8;
constexpr std::size_t kHeadExtra = kRandomBytes * 2 + 1;  // hex digits and "-"
constexpr std::size_t kCounterMaxDigits = 16;             // a 64-bit value in hex

}  // namespace

OrderIdSource::OrderIdSource(std::string_view prefix, std::size_t max_length, RandomSource random)
    : random_(std::move(random)), prefix_(prefix) {
    const std::size_t head = prefix_.size() + kHeadExtra;
    if (max_length <= head) throw BrokenInvariant("client order id prefix leaves no room for a counter");
    const std::size_t digits = max_length - head;
    counter_end_ = digits >= kCounterMaxDigits ? std::numeric_limits<std::uint64_t>::max()
                                               : std::uint64_t{1} << (4 * digits);
    draw();
}

void OrderIdSource::draw() {
    std::array<std::uint8_t, kRandomBytes> bytes{};
    random_(bytes);
    head_ = prefix_;
    head_.append(hex_encode(bytes)).push_back('-');
    counter_ = 0;
}

std::string OrderIdSource::next() {
    if (counter_ == counter_end_) draw();
    std::string id = head_;
    fmt::format_to(std::back_inserter(id), "{:x}", counter_++);
    return id;
}

}  // namespace tolvan
