// Exact replacements for the few runtime-library functions the renderer needs.
//
// The renderer must give the same bits on every platform. Runtime libraries
// disagree in the last bit of pow() (and some depend on the x87 control word),
// so the cube is computed exactly from integers and rounded once, and the
// exponent and power-of-two scaling of the dither come straight from the bits.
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

// x * x * x rounded once to the nearest double, ties to even, with overflow to
// infinity and gradual underflow, as a correctly rounded pow(x, 3.0) would.
double cubeRounded(double x) noexcept;

// The exponent frexp() gives for a value that came from a 32-bit float: the e
// with x = m * 2^e and 0.5 <= |m| < 1; 0 for zero; -1 for infinity and NaN.
// A widened float is never subnormal as a double, so the exponent field alone
// decides.
inline std::int32_t frexpExponentOfFloat(double widened) noexcept {
    const auto field = static_cast<std::int32_t>((bitsOf(widened) >> 52) & 0x7ff);
    const std::int32_t finite = field == 0 ? 0 : field - 1022;
    return field == 0x7ff ? -1 : finite;
}

// 2^k for an exponent in the normal range [-1022, 1023].
inline double powerOfTwo(std::int32_t k) noexcept {
    return doubleFromBits(static_cast<std::uint64_t>(k + 1023) << 52);
}

}  // namespace brimtone
