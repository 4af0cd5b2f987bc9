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
