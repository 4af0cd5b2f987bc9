#include "dsp/exact_math.h"

namespace brimtone {

namespace {

__extension__ typedef unsigned __int128 U128;

// A 192-bit unsigned integer, least significant limb first.
struct U192 {
    std::uint64_t limb[3];

    bool bit(int i) const noexcept {
        return i >= 0 && i < 192 && ((limb[i / 64] >> (i % 64)) & 1u) != 0;
    }

    // True when any bit below position i is set.
    bool anyBelow(int i) const noexcept {
        for (int l = 0; l < 3; ++l) {
            const int lo = l * 64;
            if (i <= lo) {
                break;
            }
            const std::uint64_t mask = i - lo >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (i - lo)) - 1;
            if ((limb[l] & mask) != 0) {
                return true;
            }
        }
        return false;
    }

    // Bits [from, from + 64), as one word; 0 <= from < 192.
    std::uint64_t wordAt(int from) const noexcept {
        const int q = from / 64;
        const int r = from % 64;
        std::uint64_t w = limb[q] >> r;
        if (r != 0 && q < 2) {
            w |= limb[q + 1] << (64 - r);
        }
        return w;
    }

    int bitLength() const noexcept {
        for (int l = 2; l >= 0; --l) {
            if (limb[l] != 0) {
                return l * 64 + 64 - __builtin_clzll(limb[l]);
            }
        }
        return 0;
    }
};

U192 cubeOf(std::uint64_t m) noexcept {
    const U128 square = static_cast<U128>(m) * m;  // below 2^106
    const U128 low = static_cast<U128>(static_cast<std::uint64_t>(square)) * m;
    const U128 high = static_cast<U128>(static_cast<std::uint64_t>(square >> 64)) * m;
    U192 r{};
    r.limb[0] = static_cast<std::uint64_t>(low);
    const U128 mid = (low >> 64) + static_cast<std::uint64_t>(high);
    r.limb[1] = static_cast<std::uint64_t>(mid);
    r.limb[2] = static_cast<std::uint64_t>(mid >> 64) + static_cast<std::uint64_t>(high >> 64);
    return r;
}

}  // namespace

double cubeRounded(double x) noexcept {
    const std::uint64_t bits = bitsOf(x);
    const std::uint64_t sign = bits & (std::uint64_t{1} << 63);
    const auto field = static_cast<std::int32_t>((bits >> 52) & 0x7ff);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);

    if (field == 0x7ff || (field == 0 && mantissa == 0)) {
        return x * x * x;  // NaN, infinities and zeros: exact as they are
    }

    // x = mantissa * 2^exponent with an integer mantissa.
    std::int32_t exponent;
    if (field == 0) {
        exponent = -1074;
    } else {
        mantissa |= std::uint64_t{1} << 52;
        exponent = field - 1075;
    }

    const U192 cube = cubeOf(mantissa);  // exact: x^3 = cube * 2^(3 * exponent)
    const int length = cube.bitLength();
    const std::int32_t scale = 3 * exponent;
    // Unbiased exponent of the exact result's leading bit.
    const std::int32_t lead = length - 1 + scale;

    // Position (in the integer) of the last bit that the double can keep.
    int keep = length - 53;
    if (lead < -1022) {
        keep = -1074 - scale;  // subnormal: the last bit is worth 2^-1074
    }
    // The cube has at least 157 bits, so keep >= 104 here: there is always a
    // rounding bit below the kept ones.
    if (keep > 192) {
        return doubleFromBits(sign);  // below half the smallest subnormal
    }

    std::uint64_t kept = keep == 192 ? 0 : cube.wordAt(keep);
    const bool roundBit = cube.bit(keep - 1);
    const bool sticky = cube.anyBelow(keep - 1);
    if (roundBit && (sticky || (kept & 1u) != 0)) {
        ++kept;
    }

    if (lead < -1022) {
        // Subnormal or, after rounding up, the smallest normal: the bits are
        // the integer itself.
        return doubleFromBits(sign | kept);
    }
    std::int32_t biased = lead + 1023;
    if (kept == (std::uint64_t{1} << 53)) {
        kept >>= 1;
        ++biased;
    }
    if (biased >= 0x7ff) {
        return doubleFromBits(sign | (std::uint64_t{0x7ff} << 52));
    }
    return doubleFromBits(sign | (static_cast<std::uint64_t>(biased) << 52) | (kept & ((std::uint64_t{1} << 52) - 1)));
}

}  // namespace brimtone
