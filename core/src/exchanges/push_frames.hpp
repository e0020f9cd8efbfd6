// Push frames of the venues that name a stream by an "arg" object and carry
// its elements in a "data" array (OKX, Bitget): the routing of a frame to
// its channel's reader, and the reading of elements into events.
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "error.hpp"
#include "event.hpp"
#include "exchanges/stream_hub.hpp"
#include "json.hpp"

namespace tolvan {

// What a channel's reader needs of the frame besides its elements: the
// index of subscribed instruments, the instrument id "arg" names (empty when
// it names none), whether "action" is "snapshot", and the instrument type
// "arg" names (empty when it names none).
struct PushContext {
    const SymbolIndex& symbols;
    std::string_view inst_id;
    bool snapshot;
    std::string_view inst_type;
};

// One channel, named exactly (letter case included), and its reader of the
// "data" array text.
struct PushChannel {
    std::string_view channel;
    Result<void> (*read)(std::string_view data, const PushContext& context, std::vector<Event>& events);
};

// Routes `frame` to the reader of its "arg" channel, with "data" as the
// array text ("[]" when the frame has no array there). The venues' answers
// to requests (frames with an "event": subscribe, login, error), the
// keepalive's "pong", frames without an "arg" channel and channels not in
// `channels` give nothing. Text that is not JSON fails (Deserialization).
Result<void> route_push(std::string_view frame, const SymbolIndex& symbols, std::span<const PushChannel> channels,
                        std::vector<Event>& events);

// Every element of `data` decoded as `Element`, then turned into its event
// by `convert` (Element -> Result<Event>, or Result<std::optional<Event>>
// where an element may be left out on its own); the first failure ends the
// frame.
template <class Element, class Convert>
Result<void> read_push_elements(std::string_view data, std::vector<Event>& events, Convert convert) {
    auto elements = json::to_result(json::decode<std::vector<Element>>(data));
    if (!elements) return fail(std::move(elements.error()));
    for (const Element& element : *elements) {
        auto event = convert(element);
        if (!event) return fail(std::move(event.error()));
        if constexpr (std::is_same_v<typename decltype(event)::value_type, std::optional<Event>>) {
            if (*event) events.push_back(std::move(**event));
        } else {
            events.push_back(std::move(*event));
        }
    }
    return {};
}

// A book element's time text as its update id (0 for anything but an
// unsigned integer) and, where that fits a signed value, its timestamp (else 0).
struct BookStamp {
    std::uint64_t update_id;
    std::int64_t timestamp;
};
BookStamp book_stamp(std::string_view time);

}  // namespace tolvan
