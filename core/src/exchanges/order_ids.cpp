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

// RFC 9562 section 5.4: the version in the high nibble of octet 6, the
// variant 10 in the two high bits of octet 8.
constexpr std::size_t kUuidBytes = 16;
constexpr std::size_t kVersionOctet = 6;
constexpr std::size_t kVariantOctet = 8;
constexpr std::uint8_t kVersion4 = 0x40;
constexpr std::uint8_t kVariant10 = 0x80;
// Where the text form's "-" go, in bytes: 4-2-2-2-6.
constexpr std::size_t kUuidGroupEnds[] = {4, 6, 8, 10, 16};

}  // namespace

std::string random_id_head(std::string_view prefix, const RandomSource& random) {
    std::array<std::uint8_t, kRandomBytes> bytes{};
    random(bytes);
    std::string head(prefix);
    head.append(hex_encode(bytes)).push_back('-');
    return head;
}

std::string random_uuid(const RandomSource& random) {
    std::array<std::uint8_t, kUuidBytes> bytes{};
    random(bytes);
    bytes[kVersionOctet] = static_cast<std::uint8_t>((bytes[kVersionOctet] & 0x0f) | kVersion4);
    bytes[kVariantOctet] = static_cast<std::uint8_t>((bytes[kVariantOctet] & 0x3f) | kVariant10);
    std::string text;
    std::size_t start = 0;
    for (const std::size_t end : kUuidGroupEnds) {
        if (start != 0) text.push_back('-');
        text.append(hex_encode(std::span<const std::uint8_t>(bytes).subspan(start, end - start)));
        start = end;
    }
    return text;
}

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
    head_ = random_id_head(prefix_, random_);
    counter_ = 0;
}

std::string OrderIdSource::next() {
    if (counter_ == counter_end_) draw();
    std::string id = head_;
    fmt::format_to(std::back_inserter(id), "{:x}", counter_++);
    return id;
}

}  // namespace tolvan
