// The refusals and batch texts every venue adapter shares, with the small
// checks that raise them, so that one situation reads the same on every venue.
// Stateless; any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "error.hpp"
#include "exchanges/error_table.hpp"
#include "interfaces.hpp"
#include "model.hpp"

namespace tolvan {

inline constexpr FixedText kBatchOneMarket = "a batch must hold orders of one market";
// A login or signed request over WebSocket on a client without credentials.
inline constexpr FixedText kSignedWsNeedsCredentials = "signed WebSocket requires credentials";
// subscribe_user_data on a client without credentials.
inline constexpr FixedText kUserDataNeedsCredentials = "user-data stream requires credentials";
inline constexpr FixedText kOrderIdShape = "order id must be 1 to 64 letters, digits, '-', '_' or '.'";
// A request the venue's batch reply has no entry for: its fate is unknown, so
// it is reported, never dropped.
inline constexpr std::string_view kNoBatchEntry = "batch reply has no entry for this order";
// The same for one id of a batch cancel ({}: the id).
inline constexpr auto kNoCancelEntry = "batch cancel reply has no entry for order {}";

// Venue "unsupported" for a trigger (stop) order on a path that cannot carry
// its trigger price (a batch, an order channel), naming the venue: sent
// without it the order would execute at once instead of resting.
ExchangeError trigger_not_on_path(std::string_view venue);

// True when `text` is 1 to 64 ASCII letters, digits, '-', '_' or '.', and
// neither "." nor "..": text that reads the same encoded or not and names
// no other path segment, so it can be signed unencoded.
bool has_order_id_shape(std::string_view text);

// Venue "unsupported" for a reduce-only order on a spot market, naming the
// venue: spot holds balances, not positions, so there is nothing to reduce.
ExchangeError reduce_only_on_spot(std::string_view venue);
// Venue "unsupported" for any order of a futures client in hedge mode on a
// venue whose futures orders are one-way only ({} names the venue's futures
// market, "Kraken Futures").
ExchangeError one_way_only(std::string_view futures_market);

// Venue "unsupported" for an operation a venue's client does not serve yet
// ("{venue}: {operation} is not available on this client yet"); nothing is sent.
ExchangeError not_served_yet(std::string_view venue, std::string_view operation);

// Venue "unsupported" for a margin-mode switch on a position that reports no
// leverage (cross positions under portfolio margin): the venue takes the mode
// only together with a leverage, and "0" is none. Nothing is sent.
ExchangeError unknown_leverage(std::string_view venue);

// For venues that sign an unencoded path: InvalidOrder kOrderIdShape unless
// `id` is 1 to 64 ASCII letters, digits, '-', '_' or '.', so that no id can
// change the path that is signed and sent.
Result<void> check_order_id(std::string_view id);

// For venues that take one market per batch: InvalidOrder kBatchOneMarket
// unless every request names the first one's market.
Result<void> check_one_market(std::span<const OrderRequest> requests);

// A batch's legs paired with the venue's per-leg entries by position: one leg
// per entry, `read(entry)` giving it, then a kNoBatchEntry error for every
// request beyond the last entry.
template <class Entry, class Read>
std::vector<BatchLeg> batch_legs(std::size_t request_count, std::span<Entry> entries, Read read) {
    std::vector<BatchLeg> legs;
    legs.reserve(std::max(request_count, entries.size()));
    for (Entry& entry : entries) legs.push_back(read(entry));
    while (legs.size() < request_count) {
        legs.push_back(fail(ExchangeError::deserialization(std::string(kNoBatchEntry))));
    }
    return legs;
}

// A batch cancel's outcome from the venue's per-id entries, paired by
// position: the first id whose entry is refused fails with the error
// `failure(entry)` gives for it (nothing for an entry that is not refused);
// the first id without an entry is a kNoCancelEntry error naming it; else
// success.
template <class Entry, class FailureOf>
Result<void> batch_cancel_failure(std::span<const std::string> ids, std::span<const Entry> entries,
                                  FailureOf failure) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i >= entries.size()) {
            return fail(ExchangeError::deserialization(fmt::format(kNoCancelEntry, ids[i])));
        }
        if (std::optional<ExchangeError> refused = failure(entries[i])) return fail(std::move(*refused));
    }
    return {};
}

// The same where a refused entry is OrderRejected with the venue's code and
// message (`refusal(entry)` gives them, or nothing).
template <class Entry, class RefusalOf>
Result<void> batch_cancel_outcome(std::span<const std::string> ids, std::span<const Entry> entries,
                                  RefusalOf refusal) {
    return batch_cancel_failure(ids, entries, [&](const Entry& entry) -> std::optional<ExchangeError> {
        std::optional<VenueRefusal> refused = refusal(entry);
        if (!refused) return std::nullopt;
        return ExchangeError::order_rejected(std::move(refused->code), std::move(refused->message));
    });
}

}  // namespace tolvan
