// The channel between a connection thread and its client.
#include "channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvan::net {
namespace {

TEST(Channel, OrderEmptyAndDisconnected) {
    auto [tx, rx] = make_channel<std::string>();
    int wakes = 0;
    rx.set_waker([&] { ++wakes; });
    EXPECT_FALSE(rx.try_recv().item);
    EXPECT_FALSE(rx.try_recv().disconnected);
    EXPECT_TRUE(tx.send("a"));
    EXPECT_TRUE(tx.send("b"));
    tx.release();
    EXPECT_EQ(wakes, 3);  // two sends and the sender's end
    // What was sent before the sender went is still delivered, in order.
    EXPECT_EQ(rx.try_recv().item, "a");
    EXPECT_EQ(rx.try_recv().item, "b");
    const auto end = rx.try_recv();
    EXPECT_FALSE(end.item);
    EXPECT_TRUE(end.disconnected);

    auto [tx2, rx2] = make_channel<int>();
    rx2.release();
    EXPECT_FALSE(tx2.send(1));
}

// The count the sender keeps its bound by: what waits, not what was sent.
TEST(Channel, QueuedBytesCountWhatWaits) {
    auto [tx, rx] = make_channel<std::string>();
    int wakes = 0;
    rx.set_waker([&] { ++wakes; });
    EXPECT_TRUE(tx.send("abc", 3));
    EXPECT_TRUE(tx.send("de", 2));
    EXPECT_TRUE(tx.send("uncounted"));
    EXPECT_EQ(tx.queued_bytes(), 5u);
    EXPECT_EQ(rx.try_recv().item, "abc");
    EXPECT_EQ(tx.queued_bytes(), 2u);
    tx.wake();
    EXPECT_EQ(wakes, 4);  // three sends and the bare wake
    EXPECT_FALSE(rx.sender_gone());
    rx.release();
    EXPECT_EQ(tx.queued_bytes(), 0u);  // nobody will take the rest
    EXPECT_FALSE(tx.send("late", 4));
    EXPECT_EQ(tx.queued_bytes(), 0u);

    auto [tx2, rx2] = make_channel<int>();
    EXPECT_TRUE(tx2.send(1, 1));
    tx2.release();
    // Gone, while its item still waits.
    EXPECT_TRUE(rx2.sender_gone());
    EXPECT_EQ(rx2.try_recv().item, 1);
}

// Draining a burst under one lock: everything waiting, in order, appended
// after what the receiver still holds; the end shows only once nothing waits.
TEST(Channel, TakingEverythingAtOnceKeepsOrderAndTellsTheEnd) {
    auto [tx, rx] = make_channel<std::string>();
    ChannelReceiver<std::string>::Batch batch;
    EXPECT_FALSE(rx.try_recv_all(batch));
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(tx.send("a", 1));
    EXPECT_TRUE(tx.send("bc", 2));
    EXPECT_FALSE(rx.try_recv_all(batch));
    EXPECT_EQ(tx.queued_bytes(), 0u);  // taken by the receiver
    EXPECT_TRUE(tx.send("d", 1));
    EXPECT_TRUE(tx.send("e", 1));
    tx.release();
    // Items sent before the sender went come first; the end only after them.
    EXPECT_FALSE(rx.try_recv_all(batch));
    std::vector<std::string> taken;
    for (auto& [item, bytes] : batch) taken.push_back(item);
    EXPECT_EQ(taken, (std::vector<std::string>{"a", "bc", "d", "e"}));
    batch.clear();
    EXPECT_TRUE(rx.try_recv_all(batch));
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(rx.try_recv().disconnected);

    // A sender that is gone is told so.
    auto [tx2, rx2] = make_channel<int>();
    EXPECT_FALSE(tx2.receiver_gone());
    rx2.release();
    EXPECT_TRUE(tx2.receiver_gone());
}

}  // namespace
}  // namespace tolvan::net
