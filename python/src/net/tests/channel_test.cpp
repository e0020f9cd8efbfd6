// The channel between a connection thread and its client.
#include "channel.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace tolvan::net
