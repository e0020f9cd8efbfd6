#include "exchanges/ws_order_channel.hpp"

#include <utility>

namespace tolvan {

Result<json::Value> WsOrderChannel::call(WsConnector* connector, const WsRequester::Builder& build) {
    auto reply = requester_.request(connector, build);
    if (!reply) return fail(std::move(reply.error()));
    auto outcome = classify_(std::move(*reply));
    if (!outcome) return fail(errors_.error(outcome.error().code, outcome.error().message));
    return std::move(*outcome);
}

}  // namespace tolvan
