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

// x * x * x rounded once to the nearest double, ties to even, with overflow to
// infinity and gradual underflow, as a correctly rounded pow(x, 3.0) would.
double cubeRounded(double x) noexcept;

}  // namespace brimtone
