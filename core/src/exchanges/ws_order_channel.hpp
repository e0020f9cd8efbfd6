// A venue's WebSocket order API: requests go through one WsRequester (ids,
// the bounded wait, the login, reopening an ended connection); each reply is
// read by the venue's classifier, and a refusal maps through the venue's
// error table, the one its REST replies use.
//
// Owning client's thread only.
#pragma once

#include <expected>
#include <functional>

#include "error.hpp"
#include "exchanges/error_table.hpp"
#include "exchanges/ws_request.hpp"
#include "json.hpp"
#include "ws.hpp"

namespace tolvan {

// What one reply frame says: its result (null where the venue sends none),
// or the venue's refusal.
using WsReplyClassifier = std::function<std::expected<json::Value, VenueRefusal>(json::Value&& reply)>;

class WsOrderChannel {
public:
    // `requester` and `errors` are not owned and must outlive the channel;
    // several channels may share one requester. Codes no row names take the
    // table's fallback.
    WsOrderChannel(WsRequester& requester, WsReplyClassifier classify, const ErrorTable& errors)
        : requester_(requester), classify_(std::move(classify)), errors_(errors) {}

    // Sends the request `build` writes for its id and returns the reply's
    // result. Failures: the requester's (the builder's, NotConnected,
    // the connector's, the login's, Timeout); a refusal as the table maps it.
    Result<json::Value> call(WsConnector* connector, const WsRequester::Builder& build);

    WsRequester& requester() { return requester_; }

private:
    WsRequester& requester_;
    WsReplyClassifier classify_;
    const ErrorTable& errors_;
};

}  // namespace tolvan
