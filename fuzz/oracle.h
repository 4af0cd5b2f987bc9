// What more than one fuzz target checks the plug-in against: the rules its
// formats share, written here once, apart from the plug-in's own code.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace brimtone::fuzz {

inline std::uint32_t bitsOf(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline float floatOf(std::uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// A Dry/Wet value that comes from a file or from an event, as the plug-in
// keeps it: NaN and values below 0 become 0, values above 1 become 1,
// everything else stays as it is (-0 and subnormals included).
inline float mendedDryWet(float v) {
    if (std::isnan(v) || v < 0.0f) {
        return 0.0f;
    }
    return v > 1.0f ? 1.0f : v;
}

}  // namespace brimtone::fuzz
