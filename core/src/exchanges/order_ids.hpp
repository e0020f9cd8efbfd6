// The client order ids a venue client makes up for orders placed without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "signing.hpp"

namespace tolvan {

// Fills the whole buffer with random bytes. random_bytes (OpenSSL's source)
// outside tests; tests give a fixed one so that request bytes can be scripted.
using RandomSource = std::function<void(std::span<std::uint8_t>)>;

// `prefix`, a random part of 64 bits (16 lower-case hex digits) drawn from
// `random`, and "-": the head of every id an OrderIdSource makes, and of
// request ids that count on behind it (a WebSocket requester's own counter).
std::string random_id_head(std::string_view prefix, const RandomSource& random);

// A random UUID (version 4, RFC 9562 section 5.4): 16 bytes from `random`,
// the version nibble 4 and the variant bits 10 set, written as 8-4-4-4-12
// lower-case hex digits.
std::string random_uuid(const RandomSource& random);

// Each id is the venue's prefix, a random part of 64 bits (16 lower-case hex
// digits) drawn once when the source is made, "-" and a per-client counter in
// lower-case hex: "tvex-0123456789abcdef-0". The random part keeps the ids of
// clients on one account apart across processes, which no clock reading can:
// clients made in the same millisecond would count alike. Venues answer a
// repeated id with the earlier order or a refusal, never with a new order.
// Owning client's thread only.
class OrderIdSource {
public:
    // `prefix`: letters, digits and '-' only. `max_length`: the venue's
    // longest id; it must leave room for the prefix, the random part, "-" and
    // one counter digit (BrokenInvariant otherwise).
    OrderIdSource(std::string_view prefix, std::size_t max_length, RandomSource random = random_bytes);

    // The next id, never longer than `max_length`. A counter that no longer
    // fits starts again at 0 behind a freshly drawn random part.
    std::string next();

private:
    void draw();

    RandomSource random_;
    std::string prefix_;
    // The prefix, the random part and "-".
    std::string head_;
    std::uint64_t counter_ = 0;
    // The first counter value whose text would not fit.
    std::uint64_t counter_end_ = 0;
};

}  // namespace tolvan
