// First-in-first-out channel between two threads. Each side holds one end;
// dropping an end is how a side says it is gone. Neither side ever waits:
// sending always succeeds while the receiver lives, receiving tells "nothing
// yet" from "nothing ever again". The channel sets no bound itself; it counts
// the bytes each item was sent with, so that the sender can keep one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tolvan::net {

template <class T>
struct TryRecv {
    std::optional<T> item;
    // Nothing waits and the sending end is gone.
    bool disconnected = false;
};

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mutex;
    // Each item with the bytes it counts for.
    std::deque<std::pair<T, std::size_t>> queue;
    std::size_t bytes = 0;
    bool sender_alive = true;
    bool receiver_alive = true;
    // Called under the lock after each send and when the sender goes, so a
    // receiver waiting on an event loop can be woken. Cleared with the
    // receiver, which is what makes it safe to capture the loop by reference.
    std::function<void()> waker;
};

}  // namespace detail

template <class T>
class ChannelSender {
public:
    explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    ChannelSender(ChannelSender&&) noexcept = default;
    ChannelSender& operator=(ChannelSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~ChannelSender() { release(); }

    // False when the receiving end is gone; the item is then dropped.
    // `bytes` counts towards queued_bytes() until the item is received.
    bool send(T item, std::size_t bytes = 0) {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        state_->queue.emplace_back(std::move(item), bytes);
        state_->bytes += bytes;
        if (state_->waker) state_->waker();
        return true;
    }

    // What the items waiting for the receiver count for.
    std::size_t queued_bytes() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->bytes;
    }

    // True once the receiving end is gone (nothing sent would be taken).
    bool receiver_gone() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

    // Runs the receiver's waker without sending anything, so that the
    // receiving side looks again at whatever else it watches.
    void wake() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        if (state_->waker) state_->waker();
    }

    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_alive = false;
            if (state_->waker) state_->waker();
        }
        state_.reset();
    }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
public:
    // Items taken at once, each with the bytes it was sent with.
    using Batch = std::deque<std::pair<T, std::size_t>>;

    explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~ChannelReceiver() { release(); }

    TryRecv<T> try_recv() {
        if (!state_) return {std::nullopt, true};
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) return {std::nullopt, !state_->sender_alive};
        auto& [item, bytes] = state_->queue.front();
        TryRecv<T> out{std::move(item), false};
        state_->bytes -= bytes;
        state_->queue.pop_front();
        return out;
    }

    // Every waiting item, appended to `batch` in order under one lock, so a
    // receiver that drains a burst does not contend with the sender once per
    // item. What they count for no longer counts towards queued_bytes().
    // True when nothing waited and the sending end is gone.
    bool try_recv_all(Batch& batch) {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) return !state_->sender_alive;
        if (batch.empty()) {
            batch.swap(state_->queue);
        } else {
            std::move(state_->queue.begin(), state_->queue.end(), std::back_inserter(batch));
            state_->queue.clear();
        }
        state_->bytes = 0;
        return false;
    }

    // The waker runs on the sending thread with the channel locked: it must
    // be short and must not touch this channel.
    void set_waker(std::function<void()> waker) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->waker = std::move(waker);
    }

    bool released() const { return !state_; }

    // The sending end is gone, whether or not items still wait.
    bool sender_gone() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->sender_alive;
    }

    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->waker = nullptr;
            state_->queue.clear();
            state_->bytes = 0;
        }
        state_.reset();
    }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace tolvan::net
