// Exact replacements for the runtime-library functions the renderer needs.
//
// The renderer must give the same bits on every platform. Runtime libraries
// disagree in the last bit of pow() (and some depend on the x87 control word),
// so the cube is computed exactly from integers and rounded once. (The dither's
// exponent and power of two are taken from the bits in the render kernel.)
#pragma once

#include <cstdint>
#include <cstring>

namespace brimtone {

constexpr std::uint64_t bitsOf(double x) noexcept {
    return __builtin_bit_cast(std::uint64_t, x);
}

constexpr double doubleFromBits(std::uint64_t bits) noexcept {
    return __builtin_bit_cast(double, bits);
}

// Conversions between float and double that give a NaN the bits x86 gives
// it, on every processor: the sign and the payload kept (moved into place,
// the low bits dropped when narrowing) and the quiet bit set. Other values
// convert as static_cast does. WebAssembly leaves the bits of a converted
// NaN to the engine; written on the bits, the choice is branch-free.
constexpr double widenAsOnX86(float x) noexcept {
    const auto bits = __builtin_bit_cast(std::uint32_t, x);
    const std::uint64_t nan = (std::uint64_t{bits & 0x80000000u} << 32) | 0x7ff8000000000000u |
                              (std::uint64_t{bits & 0x007fffffu} << 29);
    const std::uint64_t mask = 0u - static_cast<std::uint64_t>((bits & 0x7fffffffu) > 0x7f800000u);
    return doubleFromBits((nan & mask) | (bitsOf(static_cast<double>(x)) & ~mask));
}

// The same for a double, which needs no widening: for code written for both.
constexpr double widenAsOnX86(double x) noexcept {
    return x;
}

constexpr float narrowAsOnX86(double x) noexcept {
    const std::uint64_t bits = bitsOf(x);
    const auto nan =
        static_cast<std::uint32_t>(((bits >> 32) & 0x80000000u) | 0x7fc00000u | ((bits >> 29) & 0x007fffffu));
    const std::uint32_t mask =
        0u - static_cast<std::uint32_t>((bits & ~(std::uint64_t{1} << 63)) > 0x7ff0000000000000u);
    const auto narrowed = __builtin_bit_cast(std::uint32_t, static_cast<float>(x));
    return __builtin_bit_cast(float, (nan & mask) | (narrowed & ~mask));
}

// x * x * x rounded once to the nearest double, ties to even, with overflow to
// infinity and gradual underflow, as a correctly rounded pow(x, 3.0) would.
double cubeRounded(double x) noexcept;

}  // namespace brimtone
