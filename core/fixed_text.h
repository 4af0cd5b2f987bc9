// Text into a host's fixed-size buffer, the one way every format does it.
#pragma once

#include <cstddef>
#include <string_view>

namespace brimtone {

// Writes `text` into a buffer of `capacity` characters (8- or 16-bit): cut
// to capacity - 1 characters and padded with NUL to the buffer's end, so
// the host always finds a terminated text and no stale bytes. Only ASCII is
// ever written; a null buffer or a capacity of 0 writes nothing.
template <typename Char>
void copyFixedText(Char* dst, std::string_view text, std::size_t capacity) noexcept {
    if (dst == nullptr || capacity == 0) {
        return;
    }
    std::size_t i = 0;
    for (; i + 1 < capacity && i < text.size(); ++i) {
        dst[i] = static_cast<Char>(static_cast<unsigned char>(text[i]));
    }
    for (; i < capacity; ++i) {
        dst[i] = Char{};
    }
}

}  // namespace brimtone
