// The exact arithmetic that keeps the renderer's bits the same everywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "dsp/exact_math.h"
#include "reference_renderer.h"

namespace brimtone {
namespace {

bool sameBits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || bitsOf(a) == bitsOf(b);
}

TEST(CubeRounded, SpecialValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double cases[][2] = {
        {0.0, 0.0}, {-0.0, -0.0}, {1.0, 1.0}, {-2.0, -8.0}, {0.5, 0.125}, {inf, inf}, {-inf, -inf},
        {1e103, inf}, {-1e103, -inf}, {1e-200, 0.0}, {-1e-200, -0.0},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(sameBits(cubeRounded(c[0]), c[1])) << c[0];
    }
    EXPECT_TRUE(std::isnan(cubeRounded(std::numeric_limits<double>::quiet_NaN())));
}

// Sampled: every 1 - A for a spread of single-precision A in [0, 1], plus
// arbitrary doubles across the whole range, against MPFR's correctly rounded cube.
// The conversions written on the bits give what x86's conversions give, for
// NaNs of both signs, quiet and signalling, with empty, small and full
// payloads, and for ordinary values; they are what WebAssembly builds use.
TEST(ConversionsAsOnX86, NaNsKeepSignAndPayloadQuieted) {
    const std::uint32_t floats[][2] = {
        {0x7fc00000u, 0x7fc00000u}, {0xffc00000u, 0xffc00000u}, {0x7f800001u, 0x7fc00001u},
        {0xff800123u, 0xffc00123u}, {0x7fbfffffu, 0x7fffffffu}, {0x7fd23456u, 0x7fd23456u},
    };
    for (const auto& c : floats) {
        float x;
        std::memcpy(&x, &c[0], sizeof x);
        const std::uint64_t widened = bitsOf(widenAsOnX86(x));
        EXPECT_EQ(widened, (std::uint64_t{c[1] & 0x80000000u} << 32) | 0x7ff0000000000000u |
                               (std::uint64_t{c[1] & 0x007fffffu} << 29))
            << std::hex << c[0];
    }
    const std::uint64_t doubles[][2] = {
        {0x7ff8000000000000u, 0x7fc00000u}, {0xfff8000000000000u, 0xffc00000u},
        {0x7ff0000000000001u, 0x7fc00000u}, {0xfffa5a5a5a5a5a5au, 0xffd2d2d2u},
        {0x7ff7ffffffffffffu, 0x7fffffffu}, {0x7ff800000000beefu, 0x7fc00000u},
    };
    for (const auto& c : doubles) {
        std::uint32_t narrowed;
        const float f = narrowAsOnX86(doubleFromBits(c[0]));
        std::memcpy(&narrowed, &f, sizeof narrowed);
        EXPECT_EQ(narrowed, c[1]) << std::hex << c[0];
    }
    const float values[] = {0.0f, -0.0f, 1.5f, -7.0f, std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::max()};
    for (float v : values) {
        EXPECT_EQ(bitsOf(widenAsOnX86(v)), bitsOf(static_cast<double>(v))) << v;
        const float back = narrowAsOnX86(static_cast<double>(v));
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << v;
    }
    EXPECT_EQ(bitsOf(static_cast<double>(narrowAsOnX86(0.1))), bitsOf(static_cast<double>(static_cast<float>(0.1))));
}

TEST(CubeRounded, MatchesCorrectlyRoundedCube) {
    for (std::uint32_t bits = 0; bits <= 0x3f800000u; bits += 997) {
        float a;
        std::memcpy(&a, &bits, sizeof a);
        const double d = 1.0 - static_cast<double>(a);
        ASSERT_TRUE(sameBits(cubeRounded(d), reference::exactCube(d))) << "A = " << a;
    }
    std::mt19937_64 rng(42);
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t b = rng();
        const double x = doubleFromBits(b);
        if (std::isnan(x)) {
            continue;
        }
        ASSERT_TRUE(sameBits(cubeRounded(x), reference::exactCube(x))) << x;
    }
    // Around the underflow and overflow thresholds.
    for (double x : {std::cbrt(std::numeric_limits<double>::max()), std::cbrt(std::numeric_limits<double>::min()),
                     std::cbrt(std::numeric_limits<double>::denorm_min()), 1e-108, 2e-108, 5.6e-103}) {
        for (int step = -40; step <= 40; ++step) {
            const double y = doubleFromBits(bitsOf(x) + static_cast<std::uint64_t>(static_cast<std::int64_t>(step)));
            ASSERT_TRUE(sameBits(cubeRounded(y), reference::exactCube(y))) << y;
        }
    }
}

}  // namespace
}  // namespace brimtone
