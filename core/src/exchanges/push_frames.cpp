#include "exchanges/push_frames.hpp"

#include <limits>
#include <optional>
#include <string>

#include "exchanges/helpers.hpp"

namespace tolvan {
namespace {

// The answer to the keepalive "ping"; not JSON.
constexpr std::string_view kPong = "pong";
// What "data" reads as when a frame has no array there.
constexpr std::string_view kNoElements = "[]";

struct PushArg {
    json::Lenient<std::string> channel;
    json::Lenient<std::string> instId;
    json::Lenient<std::string> instType;

    static constexpr std::string_view json_name = "Arg";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&PushArg::channel>("channel").or_default(),
        json::field<&PushArg::instId>("instId").or_default(),
        json::field<&PushArg::instType>("instType").or_default(),
    };
};

// "data" is kept as a slice, decoded by the channel's reader.
struct PushHead {
    json::Lenient<PushArg> arg;
    json::Raw data;
    json::Lenient<std::string> action;
    // Set on the venue's answers to requests, never on a push.
    json::Raw event;

    static constexpr std::string_view json_name = "FrameHead";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&PushHead::arg>("arg").or_default(),
        json::field<&PushHead::data>("data").or_default(),
        json::field<&PushHead::action>("action").or_default(),
        json::field<&PushHead::event>("event").or_default(),
    };
};

}  // namespace

Result<void> route_push(std::string_view frame, const SymbolIndex& symbols, std::span<const PushChannel> channels,
                        std::vector<Event>& events) {
    if (frame == kPong) return {};
    auto head = json::to_result(json::decode<json::Lenient<PushHead>>(frame));
    if (!head) return fail(std::move(head.error()));
    if (!*head || (*head)->event.present() || !(*head)->arg || !(*head)->arg->channel) return {};
    const PushHead& h = **head;
    for (const PushChannel& reader : channels) {
        if (reader.channel != *h.arg->channel) continue;
        const PushContext context{symbols, h.arg->instId ? std::string_view(*h.arg->instId) : std::string_view(),
                                  h.action == std::optional<std::string>("snapshot"),
                                  h.arg->instType ? std::string_view(*h.arg->instType) : std::string_view()};
        // Only an array holds elements.
        const bool listed = h.data.present() && h.data.text.front() == '[';
        return reader.read(listed ? h.data.text : kNoElements, context, events);
    }
    return {};
}

BookStamp book_stamp(std::string_view time) {
    const std::uint64_t id = read_u64_or_zero(time);
    const bool fits = id <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return {id, fits ? static_cast<std::int64_t>(id) : 0};
}

}  // namespace tolvan
