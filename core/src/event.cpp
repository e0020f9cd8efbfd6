#include "event.hpp"

#include "utf8.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace tolvan {
namespace {

// Control characters (C0, DEL, C1) and format/separator code points that a
// terminal would not show are escaped; everything else prints as it is.
bool is_printable(char32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp >= 0x80 && cp < 0xA0) return false;
    if (cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
    if (cp >= 0x200B && cp <= 0x200F) return false;
    if (cp >= 0x202A && cp <= 0x202E) return false;
    if (cp >= 0x2060 && cp <= 0x2064) return false;
    return true;
}

class Writer {
public:
    std::string out;

    void raw(std::string_view s) { out.append(s); }
    void text(std::string_view s) { append_quoted(out, s); }
    void dec(const Decimal& d) { d.append_to(out); }
    void i64(std::int64_t v) { fmt::format_to(std::back_inserter(out), "{}", v); }
    void u64(std::uint64_t v) { fmt::format_to(std::back_inserter(out), "{}", v); }

    void opt_text(const std::optional<std::string>& v) {
        if (!v) return raw("None");
        raw("Some(");
        text(*v);
        raw(")");
    }
    void opt_dec(const std::optional<Decimal>& v) {
        if (!v) return raw("None");
        raw("Some(");
        dec(*v);
        raw(")");
    }

    // Record framing: "Name { a: 1, b: 2 }".
    void open(std::string_view name) {
        raw(name);
        raw(" { ");
        first_ = true;
    }
    void field(std::string_view name) {
        if (!first_) raw(", ");
        first_ = false;
        raw(name);
        raw(": ");
    }
    void close() { raw(" }"); }

    void symbol(const Symbol& s) {
        open("Symbol");
        field("base");
        text(s.base);
        field("quote");
        text(s.quote);
        close();
        first_ = false;
    }

    template <class T>
    void list(const std::vector<T>& v, void (Writer::*item)(const T&)) {
        raw("[");
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) raw(", ");
            (this->*item)(v[i]);
        }
        raw("]");
    }
    void levels(const std::vector<BookLevel>& v) { list(v, &Writer::level); }
    void level(const BookLevel& l) {
        open("BookLevel");
        field("price");
        dec(l.price);
        field("quantity");
        dec(l.quantity);
        close();
        first_ = false;
    }

    void trade(const TradePrint& t) {
        open("TradePrint");
        field("symbol");
        symbol(t.symbol);
        field("price");
        dec(t.price);
        field("quantity");
        dec(t.quantity);
        field("aggressor");
        raw(variant_name(t.aggressor));
        field("timestamp");
        i64(t.timestamp);
        close();
    }
    void ticker(const Ticker& t) {
        open("Ticker");
        field("symbol");
        symbol(t.symbol);
        field("last");
        dec(t.last);
        field("bid");
        dec(t.bid);
        field("ask");
        dec(t.ask);
        field("volume");
        dec(t.volume);
        field("timestamp");
        i64(t.timestamp);
        close();
    }
    void snapshot(const OrderBookSnapshot& b) {
        open("OrderBookSnapshot");
        field("symbol");
        symbol(b.symbol);
        field("last_update_id");
        u64(b.last_update_id);
        field("bids");
        levels(b.bids);
        field("asks");
        levels(b.asks);
        field("timestamp");
        i64(b.timestamp);
        close();
    }
    void delta(const BookDelta& b) {
        open("BookDelta");
        field("symbol");
        symbol(b.symbol);
        field("first_update_id");
        u64(b.first_update_id);
        field("final_update_id");
        u64(b.final_update_id);
        field("bids");
        levels(b.bids);
        field("asks");
        levels(b.asks);
        field("timestamp");
        i64(b.timestamp);
        close();
    }
    void order(const Order& o) {
        open("Order");
        field("id");
        text(o.id);
        field("client_order_id");
        opt_text(o.client_order_id);
        field("symbol");
        symbol(o.symbol);
        field("side");
        raw(variant_name(o.side));
        field("order_type");
        raw(variant_name(o.order_type));
        field("status");
        raw(variant_name(o.status));
        field("quantity");
        dec(o.quantity);
        field("filled_quantity");
        dec(o.filled_quantity);
        field("price");
        opt_dec(o.price);
        field("average_price");
        opt_dec(o.average_price);
        close();
    }
    void balance(const Balance& b) {
        open("Balance");
        field("asset");
        text(b.asset);
        field("free");
        dec(b.free);
        field("locked");
        dec(b.locked);
        close();
        first_ = false;
    }
    void balances(const std::vector<Balance>& v) { list(v, &Writer::balance); }

    void derivatives(const DerivativesEvent& d) {
        std::visit([this](const auto& tick) { this->tick(tick); }, d);
    }
    void tick(const FundingRate& f) {
        raw("Funding(");
        open("FundingRate");
        field("symbol");
        symbol(f.symbol);
        field("rate");
        dec(f.rate);
        field("mark_price");
        dec(f.mark_price);
        field("timestamp");
        i64(f.timestamp);
        close();
        raw(")");
    }
    void tick(const OpenInterest& o) {
        raw("OpenInterest(");
        open("OpenInterest");
        field("symbol");
        symbol(o.symbol);
        field("open_interest");
        dec(o.open_interest);
        field("timestamp");
        i64(o.timestamp);
        close();
        raw(")");
    }
    void tick(const Liquidation& l) {
        raw("Liquidation(");
        open("Liquidation");
        field("symbol");
        symbol(l.symbol);
        field("side");
        raw(variant_name(l.side));
        field("price");
        dec(l.price);
        field("quantity");
        dec(l.quantity);
        field("timestamp");
        i64(l.timestamp);
        close();
        raw(")");
    }
    void tick(const LongShortRatio& r) {
        raw("LongShortRatio(");
        open("LongShortRatio");
        field("symbol");
        symbol(r.symbol);
        field("long_size");
        dec(r.long_size);
        field("short_size");
        dec(r.short_size);
        field("timestamp");
        i64(r.timestamp);
        close();
        raw(")");
    }
    void tick(const MarkIndex& m) {
        raw("MarkIndex(");
        open("MarkIndex");
        field("symbol");
        symbol(m.symbol);
        field("mark_price");
        dec(m.mark_price);
        field("index_price");
        dec(m.index_price);
        field("timestamp");
        i64(m.timestamp);
        close();
        raw(")");
    }

    void event(const Event& e) {
        struct Visitor {
            Writer& w;
            void operator()(const TradePrint& v) { w.wrap("Trade", [&] { w.trade(v); }); }
            void operator()(const Ticker& v) { w.wrap("Ticker", [&] { w.ticker(v); }); }
            void operator()(const OrderBookSnapshot& v) { w.wrap("BookSnapshot", [&] { w.snapshot(v); }); }
            void operator()(const BookDelta& v) { w.wrap("BookDelta", [&] { w.delta(v); }); }
            void operator()(const Order& v) { w.wrap("OrderUpdate", [&] { w.order(v); }); }
            void operator()(const std::vector<Balance>& v) { w.wrap("BalanceUpdate", [&] { w.balances(v); }); }
            void operator()(const Subscribed& v) {
                w.open("Subscribed");
                w.field("channel");
                w.text(v.channel);
                w.close();
            }
            void operator()(const Disconnected&) { w.raw("Disconnected"); }
            void operator()(const Reconnected&) { w.raw("Reconnected"); }
            void operator()(const DerivativesEvent& v) { w.wrap("Derivatives", [&] { w.derivatives(v); }); }
        };
        std::visit(Visitor{*this}, e);
    }

    template <class F>
    void wrap(std::string_view name, F&& body) {
        raw(name);
        raw("(");
        body();
        raw(")");
    }

private:
    bool first_ = true;
};

template <class F>
std::string render(F&& f) {
    Writer w;
    f(w);
    return std::move(w.out);
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        auto [len, cp] = utf8_sequence_at(text, i);
        if (len == 0) {
            // Not UTF-8: show the replacement character's escape rather than raw bytes.
            out.append("\\u{fffd}");
            ++i;
            continue;
        }
        switch (cp) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\t': out.append("\\t"); break;
            case '\r': out.append("\\r"); break;
            case '\n': out.append("\\n"); break;
            case 0: out.append("\\0"); break;
            default:
                if (is_printable(cp)) {
                    out.append(text.substr(i, len));
                } else {
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                }
        }
        i += len;
    }
    out.push_back('"');
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_quoted(out, text);
    return out;
}

std::string to_text(const Event& e) { return render([&](Writer& w) { w.event(e); }); }
std::string to_text(const DerivativesEvent& d) { return render([&](Writer& w) { w.derivatives(d); }); }
std::string to_text(const Symbol& v) { return render([&](Writer& w) { w.symbol(v); }); }
std::string to_text(const TradePrint& v) { return render([&](Writer& w) { w.trade(v); }); }
std::string to_text(const Ticker& v) { return render([&](Writer& w) { w.ticker(v); }); }
std::string to_text(const OrderBookSnapshot& v) { return render([&](Writer& w) { w.snapshot(v); }); }
std::string to_text(const BookDelta& v) { return render([&](Writer& w) { w.delta(v); }); }
std::string to_text(const BookLevel& v) { return render([&](Writer& w) { w.level(v); }); }
std::string to_text(const Order& v) { return render([&](Writer& w) { w.order(v); }); }
std::string to_text(const Balance& v) { return render([&](Writer& w) { w.balance(v); }); }

}  // namespace tolvan
