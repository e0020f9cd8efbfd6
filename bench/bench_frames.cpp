// Stream frames through BinanceClient::poll_events: realistic trade, 20-level
// depth and 24-hour ticker frames, each kind alone and a 1:1:1 mix (spot), and
// USD-M's depth difference, whose shape differs, handed over by a stream that gives back queued texts the way a
// connection's channel does. Prints ns per frame and events per second.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect_options.hpp"
#include "exchanges/binance/client.hpp"
#include "exchanges/binance/frames.hpp"
#include "http.hpp"
#include "ws.hpp"

namespace {

using namespace tolvan;

// Frames handed out per poll: a busy stream between two polls.
constexpr std::size_t kFramesPerPoll = 96;

// ---- frames, in the shapes the venue pushes them

const std::string kSpotTrade =
    R"({"e":"trade","E":1672515782136,"s":"BTCUSDT","t":3380406789,"p":"16545.13000000",)"
    R"("q":"0.00302000","T":1672515782134,"m":true,"M":true})";

const std::string kSpotTicker =
    R"({"e":"24hrTicker","E":1672515782136,"s":"BTCUSDT","p":"-94.99999800","P":"-0.571",)"
    R"("w":"16558.81419855","x":"16640.01000000","c":"16545.01000000","Q":"0.00060000",)"
    R"("b":"16545.00000000","B":"1.46812000","a":"16545.01000000","A":"0.37453000",)"
    R"("o":"16640.00000000","h":"16721.35000000","l":"16470.00000000","v":"197053.58219000",)"
    R"("q":"3262958553.83453020","O":1672429382136,"C":1672515782136,"F":2372520212,)"
    R"("L":2375601470,"n":3081259})";

// `levels` per side, prices stepping away from the touch.
std::string depth_frame(bool usd_m, int levels) {
    std::string out = usd_m ? R"({"e":"depthUpdate","E":1721895408092,"T":1721895408089,"s":"BTCUSDT",)"
                              R"("U":5145921830,"u":5145921901,"pu":5145921829,"b":[)"
                            : R"({"e":"depthUpdate","E":1672515782136,"s":"BTCUSDT",)"
                              R"("U":33880906481,"u":33880906532,"b":[)";
    for (int i = 0; i < levels; ++i) {
        if (i) out += ',';
        out += usd_m ? fmt::format(R"(["{}.{}0","{}.{:03}"])", 64089 - i, i % 10, i % 9, 17 * i + 3)
                     : fmt::format(R"(["{}.{:02}000000","{}.{:05}000"])", 16545 - i, (i * 7) % 100, i % 4,
                                   311 * i + 20);
    }
    out += R"(],"a":[)";
    for (int i = 0; i < levels; ++i) {
        if (i) out += ',';
        out += usd_m ? fmt::format(R"(["{}.{}0","{}.{:03}"])", 64090 + i, i % 10, i % 7, 13 * i + 5)
                     : fmt::format(R"(["{}.{:02}000000","{}.{:05}000"])", 16546 + i, (i * 3) % 100, i % 3,
                                   271 * i + 40);
    }
    out += "]}";
    return out;
}

const std::string kSpotDepth = depth_frame(false, 20);
const std::string kUsdMDepth = depth_frame(true, 20);

// ---- a client on a stream that replays frames

// Every request fails: only the stream is exercised.
class NoTransport final : public Transport {
public:
    Result<HttpResponse> send(const HttpRequest&) override { return fail(ExchangeError::not_connected()); }
};

// The texts to hand out and how many are left for the current poll.
struct Feed {
    std::vector<const std::string*> frames;
    std::size_t next = 0;
    std::size_t left = 0;
    std::uint64_t handed = 0;
};

// Hands back a fresh copy of the next frame, as a channel hands over the
// text a connection thread received.
class FeedStream final : public WsStream {
public:
    explicit FeedStream(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}
    using WsStream::send_text;
    Result<void> send_text(std::string_view, Pace) override { return {}; }
    Result<std::optional<std::string>> try_recv() override {
        Feed& f = *feed_;
        if (f.left == 0) return std::optional<std::string>();
        --f.left;
        ++f.handed;
        const std::string& text = *f.frames[f.next];
        f.next = (f.next + 1) % f.frames.size();
        return std::optional<std::string>(text);
    }
    bool is_open() const override { return true; }
    Result<void> close() override { return {}; }
    bool is_established() const override { return true; }
    Result<void> send_ping() override { return {}; }
    // Every frame handed out counts as heard: the silence watch stays quiet.
    std::uint64_t arrivals() const override { return feed_->handed; }

private:
    std::shared_ptr<Feed> feed_;
};

class FeedConnector final : public WsConnector {
public:
    explicit FeedConnector(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}
    Result<std::unique_ptr<WsStream>> connect(std::string_view) override {
        return std::unique_ptr<WsStream>(std::make_unique<FeedStream>(feed_));
    }

private:
    std::shared_ptr<Feed> feed_;
};

void run(benchmark::State& state, MarketKind market, std::vector<const std::string*> frames) {
    auto feed = std::make_shared<Feed>();
    feed->frames = std::move(frames);
    ConnectOptions options;
    options.market = market;
    binance::BinanceClient client(std::make_unique<NoTransport>(), options, std::nullopt);
    client.with_ws_connector(std::make_unique<FeedConnector>(feed));
    // One subscription per route the frames arrive on; the poll reads both.
    const Symbol btc = Symbol::make("BTC", "USDT");
    if (!client.subscribe_trades(btc) || !client.subscribe_book(btc)) {
        state.SkipWithError("subscription failed");
        return;
    }

    std::size_t events = 0;
    for (auto _ : state) {
        feed->left = kFramesPerPoll;
        std::vector<Event> polled = client.poll_events();
        events += polled.size();
        benchmark::DoNotOptimize(polled);
    }
    const auto frames_done = static_cast<double>(state.iterations() * kFramesPerPoll);
    if (events != static_cast<std::size_t>(frames_done)) {
        state.SkipWithError(fmt::format("{} events from {} frames", events, frames_done).c_str());
        return;
    }
    state.counters["ns/frame"] =
        benchmark::Counter(frames_done * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

// The frame parser alone, without the poll around it: what poll_events adds
// is the difference.
void parse(benchmark::State& state, std::vector<const std::string*> frames) {
    const binance::SymbolIndex index = {{"BTCUSDT", Symbol::make("BTC", "USDT")}};
    std::size_t next = 0;
    for (auto _ : state) {
        auto event = binance::parse_stream_frame(*frames[next], index);
        if (!event || !*event) {
            state.SkipWithError("a frame gave no event");
            return;
        }
        benchmark::DoNotOptimize(event);
        next = (next + 1) % frames.size();
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Parse_SpotTrade(benchmark::State& s) { parse(s, {&kSpotTrade}); }
void BM_Parse_SpotDepth20(benchmark::State& s) { parse(s, {&kSpotDepth}); }
void BM_Parse_SpotTicker(benchmark::State& s) { parse(s, {&kSpotTicker}); }
void BM_Parse_SpotMix(benchmark::State& s) { parse(s, {&kSpotTrade, &kSpotDepth, &kSpotTicker}); }
BENCHMARK(BM_Parse_SpotTrade);
BENCHMARK(BM_Parse_SpotDepth20);
BENCHMARK(BM_Parse_SpotTicker);
BENCHMARK(BM_Parse_SpotMix);

void BM_Frames_SpotTrade(benchmark::State& s) { run(s, MarketKind::Spot, {&kSpotTrade}); }
void BM_Frames_SpotDepth20(benchmark::State& s) { run(s, MarketKind::Spot, {&kSpotDepth}); }
void BM_Frames_SpotTicker(benchmark::State& s) { run(s, MarketKind::Spot, {&kSpotTicker}); }
void BM_Frames_SpotMix(benchmark::State& s) { run(s, MarketKind::Spot, {&kSpotTrade, &kSpotDepth, &kSpotTicker}); }
void BM_Frames_UsdMDepth20(benchmark::State& s) { run(s, MarketKind::UsdMFutures, {&kUsdMDepth}); }

BENCHMARK(BM_Frames_SpotTrade);
BENCHMARK(BM_Frames_SpotDepth20);
BENCHMARK(BM_Frames_SpotTicker);
BENCHMARK(BM_Frames_SpotMix);
BENCHMARK(BM_Frames_UsdMDepth20);

}  // namespace
