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

}  // namespace
}  // namespace tolvan::net
