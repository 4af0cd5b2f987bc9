// Behaviour of the processing core: draw source, seeding, generators and the
// renderer's documented edge cases.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "dsp/block_renderer.h"
#include "dsp/processing_state.h"
#if defined(__x86_64__) || defined(__i386__)
#include "dsp/render_avx2.h"
#endif

namespace brimtone {
namespace {

template <typename F>
void onFreshThread(F&& f) {
    std::thread t(std::forward<F>(f));
    t.join();
}

TEST(DrawSource, FirstDrawsOnAFreshThread) {
    std::array<std::uint32_t, 4> draws{};
    onFreshThread([&] {
        for (auto& d : draws) {
            d = drawRandom();
        }
    });
    EXPECT_EQ(draws, (std::array<std::uint32_t, 4>{41, 18467, 6334, 26500}));
}

TEST(Seeding, InstancesTakeConsecutiveDrawsOfTheirThread) {
    std::uint32_t first[2]{};
    std::uint32_t second[2]{};
    onFreshThread([&] {
        ProcessingState a;
        ProcessingState b;
        first[0] = a.noiseL;
        first[1] = a.noiseR;
        second[0] = b.noiseL;
        second[1] = b.noiseR;
        EXPECT_EQ(a.dryWet.load(), 0.0f);
        EXPECT_EQ(a.gainL, 1.0);
        EXPECT_EQ(a.gainR, 1.0);
    });
    EXPECT_EQ(first[0], 0u - 41u);
    EXPECT_EQ(first[1], 0u - 18467u);
    EXPECT_EQ(second[0], 0u - 6334u);
    EXPECT_EQ(second[1], 0u - 26500u);

    // Another thread's first instance gets the same seeds: the source is per thread.
    std::uint32_t other[2]{};
    onFreshThread([&] {
        ProcessingState c;
        other[0] = c.noiseL;
        other[1] = c.noiseR;
    });
    EXPECT_EQ(other[0], first[0]);
    EXPECT_EQ(other[1], first[1]);
}

TEST(Seeding, ADrawOfZeroIsRetried) {
    std::vector<std::uint32_t> draws{0, 5};
    std::size_t next = 0;
    EXPECT_EQ(seedFromDraws([&] { return draws[next++]; }), 0u - 5u);
    EXPECT_EQ(next, 2u);
    std::size_t calls = 0;
    EXPECT_EQ(seedFromDraws([&] { ++calls; return std::uint32_t{32767}; }), 0u - 32767u);
    EXPECT_EQ(calls, 1u);
}

TEST(Generators, XorshiftStepValues) {
    EXPECT_EQ(xorshiftStep(1), 270369u);
    EXPECT_EQ(xorshiftStep(270369), 67634689u);
    // Every non-zero state maps to a non-zero state; check a spread of them.
    for (std::uint32_t x = 1; x != 0 && x < 0xfff00000u; x += 0x000fffffu) {
        EXPECT_NE(xorshiftStep(x), 0u);
    }
}

TEST(Generators, SeparationRuleFiresWithinAQuarterCircle) {
    struct Case {
        std::uint32_t left;
        std::uint32_t right;
        bool fires;
    };
    const Case cases[] = {
        {5, 5, true},                              // equal
        {0x40000000u + 7, 8, true},                // left ahead by 2^30 - 1
        {8, 0x40000000u + 7, true},                // right ahead by 2^30 - 1
        {0x40000000u + 8, 8, false},               // exactly 2^30 apart
        {8, 0x40000000u + 8, false},
        {0xfffffff0u, 0x10u, true},                // close across the wrap
        {0x80000000u, 0x00000000u, false},         // opposite sides
    };
    for (const Case& c : cases) {
        EXPECT_EQ(generatorsTooClose(c.left, c.right), c.fires) << c.left << " " << c.right;
    }

    // The pair advance tests the rule once, after both generators stepped.
    std::uint32_t l = 0u - 41u;
    std::uint32_t r = 0u - 18467u;
    const std::uint32_t stepL = xorshiftStep(l);
    const std::uint32_t stepR = xorshiftStep(r);
    ASSERT_TRUE(generatorsTooClose(stepL, stepR));  // fires for the first fresh instance
    advancePair(l, r);
    EXPECT_EQ(l, stepL);
    EXPECT_EQ(r, xorshiftStep(stepR));
}

TEST(Renderer, TailLengthForBlockSizes) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {0, 0}, {1, 0}, {6, 0}, {7, 1}, {12, 1}, {13, 2}, {100, 16}, {1024, 165}, {-7, -1},
    };
    for (const auto& [n, len] : cases) {
        EXPECT_EQ(tailLength(n), len) << n;
    }
}

TEST(Renderer, MixSharesAtCommonSettings) {
    EXPECT_EQ(mixShares(0.0f).wet, 0.0);
    EXPECT_EQ(mixShares(0.0f).dry, 1.0);
    EXPECT_EQ(mixShares(0.5f).wet, 0.875);
    EXPECT_EQ(mixShares(0.5f).dry, 0.125);
    EXPECT_EQ(mixShares(1.0f).wet, 1.0);
    EXPECT_EQ(mixShares(1.0f).dry, 0.0);
    EXPECT_TRUE(std::isnan(mixShares(std::numeric_limits<float>::quiet_NaN()).dry));
    EXPECT_LT(mixShares(2.0f).dry, 0.0);  // above 1 the dry share goes negative
}

// A state with fixed, well-separated generators, for renderer tests.
struct Fixture {
    ProcessingState state;
    explicit Fixture(float dryWet, double gain = 1.0) {
        state.dryWet = dryWet;
        state.gainL = gain;
        state.gainR = gain;
        state.noiseL = 0x12345678u;
        state.noiseR = 0x9abcdef0u;
    }
};

template <typename Sample>
class RendererBothPrecisions : public ::testing::Test {};
using SampleTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(RendererBothPrecisions, SampleTypes, );

TYPED_TEST(RendererBothPrecisions, WorkedExample) {
    using S = TypeParam;
    Fixture f(1.0f);
    std::vector<S> inL{0.25, 0.5, 0.125, -0.25};
    std::vector<S> inR{0.25, 0.5, 0.125, -0.25};
    std::vector<S> outL(4), outR(4);
    renderBlock(f.state, inL.data(), inR.data(), outL.data(), outR.data(), 4);
    EXPECT_EQ(outL, (std::vector<S>{0.375, 1.0, 0.25, -0.5}));
    EXPECT_EQ(f.state.gainL, 2.0);
    EXPECT_EQ(f.state.gainR, 2.0);
}

TYPED_TEST(RendererBothPrecisions, DryPassesAudioThroughButReplacesNearSilence) {
    using S = TypeParam;
    Fixture f(0.0f);
    std::vector<S> inL{0.3f, -0.7f, 0.0f, 1e-24f, 2e-23f, 5.0f, -1e-30f, 1e-5f};
    std::vector<S> inR(inL.size(), S(0.5));
    std::vector<S> outL(inL.size()), outR(inL.size());
    renderBlock(f.state, inL.data(), inR.data(), outL.data(), outR.data(), static_cast<std::int32_t>(inL.size()));
    EXPECT_EQ(outL[0], inL[0]);
    EXPECT_EQ(outL[1], inL[1]);
    EXPECT_EQ(outL[4], inL[4]);
    EXPECT_EQ(outL[5], inL[5]);
    EXPECT_EQ(outL[7], inL[7]);
    for (std::size_t k : {2u, 3u, 6u}) {
        EXPECT_GT(outL[k], S(0)) << k;
        EXPECT_LT(outL[k], S(5.1e-8)) << k;
    }
    EXPECT_EQ(outR, inR);
}

TYPED_TEST(RendererBothPrecisions, FullWetNeverExceedsFullScale) {
    using S = TypeParam;
    Fixture f(1.0f);
    std::vector<S> inL(512), inR(512);
    for (std::size_t k = 0; k < inL.size(); ++k) {
        inL[k] = static_cast<S>(0.3 * std::sin(0.05 * static_cast<double>(k)) * (1.0 + static_cast<double>(k % 7)));
        inR[k] = static_cast<S>(1e-3 * std::cos(0.011 * static_cast<double>(k)));
    }
    std::vector<S> outL(512), outR(512);
    for (int block = 0; block < 4; ++block) {
        renderBlock(f.state, inL.data(), inR.data(), outL.data(), outR.data(), 512);
        S maxL = 0, maxR = 0;
        for (std::size_t k = 0; k < outL.size(); ++k) {
            ASSERT_LE(std::fabs(outL[k]), S(1)) << k;
            ASSERT_LE(std::fabs(outR[k]), S(1)) << k;
            maxL = std::max(maxL, std::fabs(outL[k]));
            maxR = std::max(maxR, std::fabs(outR[k]));
        }
        EXPECT_NEAR(maxL, 1.0, 1e-6);  // the loudest sample reaches full scale
        EXPECT_NEAR(maxR, 1.0, 1e-6);
    }
}

TYPED_TEST(RendererBothPrecisions, FullWetDrivesTinySamplesToPlusOne) {
    using S = TypeParam;
    Fixture f(1.0f);
    std::vector<S> in{S(1e-25), S(-3e-24), S(5e-26), S(-1e-30), S(2e-24), S(1e-24), S(-1e-25), S(3e-24)};
    std::vector<S> out(in.size()), outR(in.size());
    renderBlock(f.state, in.data(), in.data(), out.data(), outR.data(), static_cast<std::int32_t>(in.size()));
    for (S y : out) {
        EXPECT_EQ(y, S(1));
    }
}

TYPED_TEST(RendererBothPrecisions, FullWetSilenceZeroesTheGain) {
    using S = TypeParam;
    Fixture f(1.0f);
    std::vector<S> zeros(64, S(0)), outL(64), outR(64);
    renderBlock(f.state, zeros.data(), zeros.data(), outL.data(), outR.data(), 64);
    EXPECT_EQ(f.state.gainL, 0.0);
    EXPECT_EQ(f.state.gainR, 0.0);
    for (S y : outL) {
        if constexpr (sizeof(S) == sizeof(double)) {
            EXPECT_EQ(y, 0.0);
            EXPECT_FALSE(std::signbit(y));
        } else {
            EXPECT_LE(std::fabs(y), 3.6e-16f);  // the dither term alone
        }
    }
}

TYPED_TEST(RendererBothPrecisions, EmptyBlocksResetGainsAndLeaveGenerators) {
    using S = TypeParam;
    for (std::int32_t n : {0, -1, -4096}) {
        Fixture f(0.5f, 3.0);
        const std::uint32_t l = f.state.noiseL;
        const std::uint32_t r = f.state.noiseR;
        renderBlock(f.state, static_cast<const S*>(nullptr), nullptr, nullptr, nullptr, n);
        EXPECT_EQ(f.state.gainL, 8.0);  // 1 / dry
        EXPECT_EQ(f.state.gainR, 8.0);
        EXPECT_EQ(f.state.noiseL, l);
        EXPECT_EQ(f.state.noiseR, r);
    }
    Fixture wet(1.0f, 3.0);
    renderBlock(wet.state, static_cast<const S*>(nullptr), nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(wet.state.gainL, 0.0);  // dry is 0: no target
}

TYPED_TEST(RendererBothPrecisions, SpecialSamples) {
    using S = TypeParam;
    const S inf = std::numeric_limits<S>::infinity();
    const S nan = std::numeric_limits<S>::quiet_NaN();
    {
        // A NaN neither becomes the peak nor changes the gains; it comes out NaN.
        Fixture f(1.0f);
        std::vector<S> in{S(0.25), nan, S(0.5)}, out(3), outR(3);
        renderBlock(f.state, in.data(), in.data(), out.data(), outR.data(), 3);
        EXPECT_TRUE(std::isnan(out[1]));
        EXPECT_EQ(out[2], S(1));
        EXPECT_EQ(f.state.gainL, 2.0);
    }
    {
        // An infinity becomes the peak: the target is 0 and only the dry share is left.
        Fixture f(0.5f);
        std::vector<S> in{S(0.25), inf, S(0.5)}, out(3), outR(3);
        renderBlock(f.state, in.data(), in.data(), out.data(), outR.data(), 3);
        EXPECT_EQ(out[1], inf);
        EXPECT_EQ(f.state.gainL, 0.0);
        EXPECT_NEAR(out[2], 0.0625, 1e-7);  // dry * x
    }
    {
        Fixture f(1.0f);
        std::vector<S> in{-inf}, out(1), outR(1);
        renderBlock(f.state, in.data(), in.data(), out.data(), outR.data(), 1);
        EXPECT_TRUE(std::isnan(out[0]));  // dry is 0: 0 * inf
    }
}

TYPED_TEST(RendererBothPrecisions, ChannelsAreIndependentAndInPlaceMatches) {
    using S = TypeParam;
    std::vector<S> inL(300), inR1(300), inR2(300);
    for (std::size_t k = 0; k < inL.size(); ++k) {
        inL[k] = static_cast<S>(std::sin(0.1 * static_cast<double>(k)) * 0.4);
        inR1[k] = static_cast<S>(std::cos(0.37 * static_cast<double>(k)) * 0.9);
        inR2[k] = static_cast<S>(static_cast<double>(k % 13) * 0.01);
    }
    Fixture a(0.7f), b(0.7f), c(0.7f);
    std::vector<S> outA(300), outAR(300), outB(300), outBR(300);
    renderBlock(a.state, inL.data(), inR1.data(), outA.data(), outAR.data(), 300);
    renderBlock(b.state, inL.data(), inR2.data(), outB.data(), outBR.data(), 300);
    EXPECT_EQ(outA, outB);
    EXPECT_EQ(a.state.gainL, b.state.gainL);
    EXPECT_EQ(a.state.noiseL, b.state.noiseL);
    EXPECT_EQ(a.state.noiseR, b.state.noiseR);

    std::vector<S> bufL = inL, bufR = inR1;
    renderBlock(c.state, bufL.data(), bufR.data(), bufL.data(), bufR.data(), 300);
    EXPECT_EQ(bufL, outA);
    EXPECT_EQ(bufR, outAR);
}

TEST(Renderer, BothPrecisionsLeaveTheSameStateBehind) {
    Fixture f32(0.8f), f64(0.8f);
    std::vector<float> in32(777);
    std::vector<double> in64(777);
    for (std::size_t k = 0; k < in32.size(); ++k) {
        in32[k] = static_cast<float>(std::sin(0.02 * static_cast<double>(k)));
        in64[k] = in32[k];
    }
    std::vector<float> o32(777), o32r(777);
    std::vector<double> o64(777), o64r(777);
    renderBlock(f32.state, in32.data(), in32.data(), o32.data(), o32r.data(), 777);
    renderBlock(f64.state, in64.data(), in64.data(), o64.data(), o64r.data(), 777);
    EXPECT_EQ(f32.state.gainL, f64.state.gainL);
    EXPECT_EQ(f32.state.noiseL, f64.state.noiseL);
    EXPECT_EQ(f32.state.noiseR, f64.state.noiseR);
}

TEST(Renderer, TailLowersTheStartingGain) {
    // Carried gain 4 (level 0.25). Only the last sample of a 7-sample block is
    // in the tail; a loud sample before it does not count.
    Fixture f(1.0f, 4.0);
    std::vector<double> in{0.1, 0.1, 0.1, 0.1, 0.1, 0.9, 0.5}, out(7), outR(7);
    renderBlock(f.state, in.data(), in.data(), out.data(), outR.data(), 7);
    // start = 1 / 0.5 = 2, peak 0.9 at position 6: the ramp begins at 2.
    const double target = 1.0 / 0.9;
    const double gain1 = 1.0 / 6.0 * (target - 2.0) + 2.0;
    EXPECT_EQ(out[0], gain1 * 0.1);
    EXPECT_EQ(f.state.gainL, target);
}

#if defined(__x86_64__) || defined(__i386__)
// The AVX2 path's ramp quotient p / peakPos without a division, for lanes of
// four positions at once; counts the quotients that differ from the division.
__attribute__((target(BRIMTONE_AVX2_TARGET))) long rampQuotientMismatches(const double* p, const double* peakPos,
                                                                          std::size_t count) {
    long wrong = 0;
    for (std::size_t i = 0; i + 4 <= count; i += 4) {
        const __m256d at = _mm256_loadu_pd(p + i);
        const __m256d peak = _mm256_loadu_pd(peakPos + i);
        alignas(32) double got[4];
        _mm256_store_pd(got, avx2::rampQuotient(at, peak, _mm256_div_pd(_mm256_set1_pd(1.0), peak)));
        for (std::size_t l = 0; l < 4; ++l) {
            wrong += got[l] != p[i + l] / peakPos[i + l];
        }
    }
    return wrong;
}

TEST(RampQuotient, MatchesTheDivisionForEveryPositionUpTo8192AndRandomOnesBeyond) {
    if (!renderPathAvailable(RenderPath::kAvx2)) {
        GTEST_SKIP() << "avx2 is not available on this processor";
    }
    std::vector<double> p;
    std::vector<double> peakPos;
    long wrong = 0;
    const auto flush = [&] {
        wrong += rampQuotientMismatches(p.data(), peakPos.data(), p.size());
        p.clear();
        peakPos.clear();
    };
    // Every position of the ramp (1 <= p < peakPos) for every peakPos up to
    // 2^13, padded to whole vectors with p = 1.
    for (std::int32_t peak = 2; peak <= 8192; ++peak) {
        for (std::int32_t at = 1; at < peak; ++at) {
            p.push_back(at);
            peakPos.push_back(peak);
        }
        while (p.size() % 4 != 0) {
            p.push_back(1.0);
            peakPos.push_back(peak);
        }
        if (p.size() > (1u << 20)) {
            flush();
        }
    }
    // Random pairs up to the longest block.
    std::mt19937_64 rng(37);
    for (int i = 0; i < (1 << 22); ++i) {
        const auto peak = static_cast<std::int32_t>(2 + rng() % 2147483646u);
        p.push_back(static_cast<double>(1 + static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(peak - 1))));
        peakPos.push_back(peak);
    }
    flush();
    EXPECT_EQ(wrong, 0);
}

__attribute__((target(BRIMTONE_AVX2_TARGET))) bool ditherLeavesFloats(double y) {
    const __m256d lanes = _mm256_set1_pd(y);
    const __m256d values[4] = {lanes, lanes, lanes, lanes};
    return avx2::ditherLeavesFloats(values);
}

// The AVX2 path skips the dither in chunks where it cannot change a float:
// wherever it says so, the kernel's dither, for generator states giving the
// largest terms and others, rounds to the same float as the undithered
// value. Values near the midpoints between floats and near the ends of each
// binade, at every exponent of the float range and beyond it (every 7th
// further out), around the boundary of overflow, zeros, infinities, NaNs.
TEST(DitherSkip, OnlyWhereTheDitherCannotChangeTheFloat) {
    if (!renderPathAvailable(RenderPath::kAvx2)) {
        GTEST_SKIP() << "avx2 is not available on this processor";
    }
    std::mt19937_64 rng(2026);
    std::vector<std::uint32_t> states = {0u, 1u, 2147483646u, 2147483647u, 2147483648u, 0xfffffffeu, 0xffffffffu};
    for (int i = 0; i < 24; ++i) {
        states.push_back(static_cast<std::uint32_t>(rng()));
    }
    long skipped = 0;
    long kept = 0;
    long changedByDither = 0;
    const auto check = [&](double y) {
        const bool skip = ditherLeavesFloats(y);
        (skip ? skipped : kept) += 1;
        for (const std::uint32_t state : states) {
            const float dithered = static_cast<float>(kernel::ditherSample(y, state));
            const auto plain = static_cast<float>(y);
            const bool same = std::memcmp(&dithered, &plain, sizeof plain) == 0;
            changedByDither += same ? 0 : 1;
            if (skip) {
                ASSERT_TRUE(same) << std::hexfloat << y << " state " << state;
            }
        }
    };
    for (int exponent = 0; exponent <= 2047; exponent += exponent < 1023 - 160 || exponent > 1023 + 140 ? 7 : 1) {
        for (int sign = 0; sign < 2; ++sign) {
            const std::uint64_t top = (std::uint64_t{static_cast<unsigned>(sign)} << 63) |
                                      (std::uint64_t{static_cast<unsigned>(exponent)} << 52);
            const std::uint64_t high = (rng() & ((std::uint64_t{1} << 52) - 1)) & ~((std::uint64_t{1} << 29) - 1);
            for (std::int64_t d = -48; d <= 48; ++d) {
                // Near the midpoint, and near both ends of the binade.
                check(doubleFromBits(top | high | static_cast<std::uint64_t>((std::int64_t{1} << 28) + d)));
                check(doubleFromBits(top | static_cast<std::uint64_t>(d < 0 ? ((std::int64_t{1} << 52) + d) : d)));
            }
            for (int r = 0; r < 64; ++r) {
                check(doubleFromBits(top | (rng() & ((std::uint64_t{1} << 52) - 1))));
            }
        }
    }
    // Around 2^128 - 2^103, the midpoint between the largest float and
    // infinity.
    for (std::int64_t d = -48; d <= 48; ++d) {
        check(doubleFromBits(static_cast<std::uint64_t>(static_cast<std::int64_t>(0x47efffffe0000000) + d)));
        check(-doubleFromBits(static_cast<std::uint64_t>(static_cast<std::int64_t>(0x47efffffe0000000) + d)));
    }
    for (const double y : {0.0, -0.0, 1e-300, 1e300, std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN(), 3.4028235677973366e38, 3.4028234663852886e38}) {
        check(y);
    }
    // Both outcomes occur, and the dither does change floats near midpoints.
    EXPECT_GT(skipped, 100000);
    EXPECT_GT(kept, 10000);
    EXPECT_GT(changedByDither, 1000);
}
#endif

}  // namespace
}  // namespace brimtone
