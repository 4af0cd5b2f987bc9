// A fixed-size ring between one producing and one consuming thread: no
// lock, no allocation after construction. A full ring refuses an item. The
// plug-ins' editors hand their edits to the audio thread through it, and so
// do the host's.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace brimtone {

template <typename Item, std::size_t kCapacity>
class SpscRing {
    static_assert((kCapacity & (kCapacity - 1)) == 0, "a power of two");

public:
    bool push(const Item& item) noexcept {
        const std::size_t t = tail.load(std::memory_order_relaxed);
        if (t - head.load(std::memory_order_acquire) >= kCapacity) {
            return false;
        }
        slots[t % kCapacity] = item;
        tail.store(t + 1, std::memory_order_release);
        return true;
    }
    bool pop(Item& item) noexcept {
        const std::size_t h = head.load(std::memory_order_relaxed);
        if (h == tail.load(std::memory_order_acquire)) {
            return false;
        }
        item = slots[h % kCapacity];
        head.store(h + 1, std::memory_order_release);
        return true;
    }
    // Whether nothing waits (from either side: the answer may be old by the
    // time it is read, but an item pushed before the call is seen).
    bool empty() const noexcept {
        return head.load(std::memory_order_acquire) == tail.load(std::memory_order_acquire);
    }

private:
    std::array<Item, kCapacity> slots{};
    std::atomic<std::size_t> head{0};
    std::atomic<std::size_t> tail{0};
};

}  // namespace brimtone
