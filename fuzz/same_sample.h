// Whether a sample rendered by the plug-in has the bits of the reference
// renderer's, across processors.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace brimtone::fuzz {

template <typename S>
using Bits = std::conditional_t<sizeof(S) == 4, std::uint32_t, std::uint64_t>;

// `got` has the bits of the reference's `expected`: the renderer gives x86's
// results on every processor, and the reference computes with this machine's
// arithmetic, which on x86 is exactly that. Elsewhere a NaN that the
// arithmetic makes (0 times infinity, infinity minus infinity) has the
// machine's default bits in the reference (on ARM the positive quiet NaN),
// where x86, and so the renderer, gives the negative one: that pair, and only
// it, is taken as equal.
template <typename S>
bool sameSample(S got, S expected) {
    Bits<S> a, b;
    std::memcpy(&a, &got, sizeof a);
    std::memcpy(&b, &expected, sizeof b);
    if (a == b) {
        return true;
    }
#if defined(__x86_64__) || defined(__i386__)
    return false;
#else
    constexpr Bits<S> kSign = Bits<S>{1} << (8 * sizeof(S) - 1);
    constexpr Bits<S> kDefaultNaN =
        sizeof(S) == 4 ? static_cast<Bits<S>>(0x7fc00000u) : static_cast<Bits<S>>(0x7ff8000000000000u);
    return b == kDefaultNaN && a == (kDefaultNaN | kSign);
#endif
}

template <typename S>
unsigned long long bitsForPrint(S x) {
    Bits<S> b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

}  // namespace brimtone::fuzz
