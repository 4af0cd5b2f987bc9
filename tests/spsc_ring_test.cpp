// The lock-free ring the editors hand their edits through (core/spsc_ring.h):
// items come out in the order they went in, a full ring refuses one, and
// across threads every item arrives once, in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "core/spsc_ring.h"

namespace brimtone {
namespace {

TEST(SpscRing, FirstInFirstOutAndAFullRingRefuses) {
    SpscRing<int, 4> ring;
    int item = -1;
    EXPECT_TRUE(ring.empty());
    EXPECT_FALSE(ring.pop(item));
    // Round the ring several times, filling it each time.
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(ring.push(10 * round + i));
            EXPECT_FALSE(ring.empty());
        }
        EXPECT_FALSE(ring.push(99)) << "a full ring takes no fifth item";
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(ring.pop(item));
            EXPECT_EQ(item, 10 * round + i);
        }
        EXPECT_TRUE(ring.empty());
        EXPECT_FALSE(ring.pop(item));
    }
}

TEST(SpscRing, EveryItemOnceInOrderAcrossThreads) {
    constexpr std::uint32_t kItems = 200000;
    SpscRing<std::uint32_t, 64> ring;
    std::thread producer([&ring] {
        for (std::uint32_t i = 0; i < kItems;) {
            if (ring.push(i)) {
                ++i;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::uint32_t expected = 0;
    std::uint32_t item = 0;
    while (expected < kItems) {
        if (ring.pop(item)) {
            ASSERT_EQ(item, expected);
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_TRUE(ring.empty());
    EXPECT_FALSE(ring.pop(item));
}

}  // namespace
}  // namespace brimtone
