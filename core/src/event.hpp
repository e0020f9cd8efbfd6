// The one stream item type, and the fixed text form of every record it carries.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model.hpp"
#include "ticks.hpp"

namespace tolvan {

struct Subscribed {
    std::string channel;
    friend bool operator==(const Subscribed&, const Subscribed&) = default;
};
struct Disconnected {
    friend bool operator==(const Disconnected&, const Disconnected&) = default;
};
struct Reconnected {
    friend bool operator==(const Reconnected&, const Reconnected&) = default;
};

// Alternatives in order: Trade, Ticker, BookSnapshot, BookDelta, OrderUpdate,
// BalanceUpdate, Subscribed, Disconnected, Reconnected, Derivatives. Each
// alternative's payload type is distinct, so std::get_if selects by payload.
using Event = std::variant<TradePrint, Ticker, OrderBookSnapshot, BookDelta, Order,
                           std::vector<Balance>, Subscribed, Disconnected, Reconnected,
                           DerivativesEvent>;

// Text form (one line, no indentation). Records print as
// `Name { field: value, ... }`, texts quoted with escapes, decimals in plain
// notation keeping their scale, optionals as None or Some(...).
std::string to_text(const Event& event);
std::string to_text(const DerivativesEvent& tick);
std::string to_text(const Symbol& v);
std::string to_text(const TradePrint& v);
std::string to_text(const Ticker& v);
std::string to_text(const OrderBookSnapshot& v);
std::string to_text(const BookDelta& v);
std::string to_text(const BookLevel& v);
std::string to_text(const Order& v);
std::string to_text(const Balance& v);

// Appends a text between double quotes with backslash escapes: \" \\ \t \r \n \0,
// other non-printable characters as \u{hex}; printable ones (non-ASCII
// included) as they are.
void append_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

}  // namespace tolvan
