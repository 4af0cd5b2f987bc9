// The production renderer against the plain reference renderer, bit for bit,
// over many randomised multi-block runs in both precisions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "dsp/block_renderer.h"
#include "reference_renderer.h"

namespace brimtone {
namespace {

template <typename S>
auto bitsOfSample(S x) {
    using Bits = std::conditional_t<sizeof(S) == 4, std::uint32_t, std::uint64_t>;
    Bits b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The renderer's sample `got` has the bits of the reference's `expected`,
// NaN signs and payloads included: the renderer gives x86's results on every
// processor. The reference computes with this machine's arithmetic, which on
// x86 is exactly that. Elsewhere a NaN that the arithmetic makes (0 times
// infinity, infinity minus infinity) has the machine's default bits in the
// reference (on ARM the positive quiet NaN), where x86, and so the renderer,
// gives the negative one: that pair, and only it, is taken as equal.
template <typename S>
bool sameSample(S got, S expected) {
    if (bitsOfSample(got) == bitsOfSample(expected)) {
        return true;
    }
#if defined(__x86_64__) || defined(__i386__)
    return false;
#else
    using Bits = decltype(bitsOfSample(got));
    constexpr Bits kSign = Bits{1} << (8 * sizeof(S) - 1);
    constexpr Bits kDefaultNaN =
        sizeof(S) == 4 ? static_cast<Bits>(0x7fc00000u) : static_cast<Bits>(0x7ff8000000000000u);
    return bitsOfSample(expected) == kDefaultNaN && bitsOfSample(got) == (kDefaultNaN | kSign);
#endif
}

// A quiet NaN with a sign and payload bits that survive rounding to float.
double nanWithPayload(std::uint32_t payload, bool negative) {
    const std::uint64_t bits = (negative ? 0xfff8000000000000u : 0x7ff8000000000000u) |
                               (std::uint64_t{payload & 0xffffu} << 32);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

class SignalSource {
public:
    explicit SignalSource(std::uint64_t seed) : rng(seed) {}

    std::int32_t blockLength() {
        switch (pick(10)) {
            case 0: return 0;
            case 1: return -static_cast<std::int32_t>(pick(5000));
            case 2: return static_cast<std::int32_t>(1 + pick(7));
            case 3: return static_cast<std::int32_t>(pick(5000));
            default: return static_cast<std::int32_t>(pick(700));
        }
    }

    float dryWet() {
        switch (pick(12)) {
            case 0:
                return pick(2) ? std::numeric_limits<float>::quiet_NaN()
                               : static_cast<float>(nanWithPayload(pick(1u << 16), pick(2) != 0));
            case 1: return -uniform(0.0, 3.0);
            case 2: return uniform(1.0, 4.0);
            case 3: return pick(2) ? std::numeric_limits<float>::infinity() : 3e38f;
            case 4: return pick(2) ? 0.0f : 1.0f;
            case 5: return 1e-30f;
            default: return uniform(0.0, 1.0);
        }
    }

    double sample(double scale) {
        switch (pick(40)) {
            case 0: return 0.0;
            case 1: return -0.0;
            case 2: return (pick(2) ? 1 : -1) * 1e-24 * uniform(0.0, 20.0);
            case 3:
                return pick(2) ? std::numeric_limits<double>::quiet_NaN() : nanWithPayload(pick(1u << 16), pick(2) != 0);
            case 4: return (pick(2) ? 1 : -1) * std::numeric_limits<double>::infinity();
            case 5: return uniform(-4.0, 4.0);
            case 6: return (pick(2) ? 1 : -1) * std::numeric_limits<double>::denorm_min() * pick(1000);
            case 7: return (pick(2) ? 1 : -1) * 1e-40;
            default: return scale * uniform(-1.0, 1.0);
        }
    }

    // Mostly music-like material, sometimes silence or hostile values.
    template <typename S>
    void fill(std::vector<S>& channel, std::int32_t n) {
        channel.assign(static_cast<std::size_t>(n > 0 ? n : 0) + 1, S(0));
        const double scale = pick(4) == 0 ? 1e-6 : uniform(0.01, 1.2);
        const bool hostile = pick(3) == 0;
        const bool silent = pick(8) == 0;
        // Clipped material repeats its loudest magnitude at many positions,
        // so the first position of the maximum matters.
        const bool clipped = pick(5) == 0;
        for (std::int32_t k = 0; k < n; ++k) {
            double x = silent ? 0.0 : scale * std::sin(0.01 * k + phase) * uniform(0.5, 1.0);
            if (clipped) {
                x = std::fmin(std::fmax(4.0 * x, -scale * 0.5), scale * 0.5);
            }
            if (hostile) {
                x = sample(scale);
            }
            channel[static_cast<std::size_t>(k)] = static_cast<S>(x);
        }
        phase += 1.3;
    }

    std::uint32_t pick(std::uint32_t count) { return std::uniform_int_distribution<std::uint32_t>(0, count - 1)(rng); }
    float uniform(double lo, double hi) {
        return static_cast<float>(std::uniform_real_distribution<double>(lo, hi)(rng));
    }

private:
    std::mt19937_64 rng;
    double phase = 0.0;
};

template <typename S>
void runDifferential(std::uint64_t seed, bool inPlace) {
    SignalSource source(seed);
    ProcessingState state;
    state.noiseL = 0u - static_cast<std::uint32_t>(1 + source.pick(32767));
    state.noiseR = 0u - static_cast<std::uint32_t>(1 + source.pick(32767));
    reference::State ref{0.0f, 1.0, 1.0, state.noiseL, state.noiseR};

    std::vector<S> inL, inR, outL, outR, refL, refR;
    for (int block = 0; block < 40; ++block) {
        const std::int32_t n = source.blockLength();
        if (block % 3 == 0) {
            const float a = source.dryWet();
            state.dryWet = a;
            ref.dryWet = a;
        }
        source.fill(inL, n);
        source.fill(inR, n);
        refL.assign(inL.size(), S(-7));
        refR.assign(inR.size(), S(-7));
        reference::renderBlock(ref, inL.data(), inR.data(), refL.data(), refR.data(), n);
        if (inPlace) {
            outL = inL;
            outR = inR;
            renderBlock(state, outL.data(), outR.data(), outL.data(), outR.data(), n);
        } else {
            outL.assign(inL.size(), S(-7));
            outR.assign(inR.size(), S(-7));
            renderBlock(state, inL.data(), inR.data(), outL.data(), outR.data(), n);
        }
        // One guard sample past the block's end stays as it was.
        const std::size_t count = inL.size();
        for (std::size_t k = 0; k < count; ++k) {
            ASSERT_TRUE(sameSample(outL[k], refL[k]) || (inPlace && k + 1 == count && outL[k] == inL[k]))
                << "seed " << seed << " block " << block << " n " << n << " left sample " << k << ": " << std::hex
                << bitsOfSample(outL[k]) << " vs " << bitsOfSample(refL[k]);
            ASSERT_TRUE(sameSample(outR[k], refR[k]) || (inPlace && k + 1 == count && outR[k] == inR[k]))
                << "seed " << seed << " block " << block << " n " << n << " right sample " << k << ": " << std::hex
                << bitsOfSample(outR[k]) << " vs " << bitsOfSample(refR[k]);
        }
        ASSERT_EQ(bitsOfSample(state.gainL), bitsOfSample(ref.gainL)) << "seed " << seed << " block " << block;
        ASSERT_EQ(bitsOfSample(state.gainR), bitsOfSample(ref.gainR)) << "seed " << seed << " block " << block;
        ASSERT_EQ(state.noiseL, ref.noiseL);
        ASSERT_EQ(state.noiseR, ref.noiseR);
    }
}

struct DifferentialCase {
    bool doublePrecision;
    bool inPlace;
    RenderPath path;
};

void PrintTo(const DifferentialCase& c, std::ostream* os) {
    *os << renderPathName(c.path) << (c.doublePrecision ? " double" : " float")
        << (c.inPlace ? " in place" : " separate");
}

// Forces one compiled variant of the renderer for the life of a test.
class ForcedPath {
public:
    explicit ForcedPath(RenderPath path) : forced(forceRenderPath(path)) {}
    ~ForcedPath() { forceRenderPath(RenderPath::kAutomatic); }
    ForcedPath(const ForcedPath&) = delete;
    ForcedPath& operator=(const ForcedPath&) = delete;
    bool ok() const { return forced; }

private:
    bool forced;
};

// Every path the renderer has; those this build or processor lacks are skipped.
constexpr RenderPath kAllPaths[] = {RenderPath::kPortable, RenderPath::kAvx2, RenderPath::kAvx512, RenderPath::kNeon,
                                    RenderPath::kSimd128};

class Differential : public ::testing::TestWithParam<DifferentialCase> {};

TEST_P(Differential, MatchesReferenceBitForBit) {
    const DifferentialCase c = GetParam();
    ForcedPath forced(c.path);
    if (!forced.ok()) {
        GTEST_SKIP() << renderPathName(c.path) << " is not available on this processor";
    }
    ASSERT_EQ(activeRenderPath(), c.path);
    for (std::uint64_t seed = 1; seed <= 100; ++seed) {
        if (c.doublePrecision) {
            runDifferential<double>(seed, c.inPlace);
        } else {
            runDifferential<float>(seed, c.inPlace);
        }
        if (HasFatalFailure()) {
            return;
        }
    }
}

std::vector<DifferentialCase> allCases() {
    std::vector<DifferentialCase> cases;
    for (RenderPath path : kAllPaths) {
        for (bool doublePrecision : {false, true}) {
            for (bool inPlace : {false, true}) {
                cases.push_back(DifferentialCase{doublePrecision, inPlace, path});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllPaths, Differential, ::testing::ValuesIn(allCases()), [](const auto& param) {
    return std::string(renderPathName(param.param.path)) + "_" +
           (param.param.doublePrecision ? "Double" : "Float") + (param.param.inPlace ? "InPlace" : "Separate");
});

// Every block length around the renderer's internal chunk, window and span
// sizes (16, 32, 128 and 512 samples), rendered one after another on the
// same state.
template <typename S>
void runLengthSweep(RenderPath path) {
    SignalSource source(99);
    ProcessingState state;
    state.noiseL = 0u - 41u;
    state.noiseR = 0u - 18467u;
    state.dryWet = 0.8f;
    reference::State ref{0.8f, 1.0, 1.0, state.noiseL, state.noiseR};
    std::vector<std::int32_t> lengths;
    for (std::int32_t n = 0; n <= 300; ++n) {
        lengths.push_back(n);
    }
    for (std::int32_t n : {383, 384, 385, 511, 512, 513, 1000, 1023, 1024, 1025, 1537, 4096}) {
        lengths.push_back(n);
    }
    std::vector<S> inL, inR, outL, outR, refL, refR;
    for (const std::int32_t n : lengths) {
        source.fill(inL, n);
        source.fill(inR, n);
        outL.assign(inL.size(), S(-7));
        outR.assign(inR.size(), S(-7));
        refL = outL;
        refR = outR;
        renderBlock(state, inL.data(), inR.data(), outL.data(), outR.data(), n);
        reference::renderBlock(ref, inL.data(), inR.data(), refL.data(), refR.data(), n);
        for (std::size_t k = 0; k < inL.size(); ++k) {
            ASSERT_TRUE(sameSample(outL[k], refL[k])) << renderPathName(path) << " n " << n << " left " << k << ": "
                                                      << std::hex << bitsOfSample(outL[k]) << " vs "
                                                      << bitsOfSample(refL[k]);
            ASSERT_TRUE(sameSample(outR[k], refR[k])) << renderPathName(path) << " n " << n << " right " << k << ": "
                                                      << std::hex << bitsOfSample(outR[k]) << " vs "
                                                      << bitsOfSample(refR[k]);
        }
        ASSERT_EQ(state.noiseL, ref.noiseL) << renderPathName(path) << " n " << n;
        ASSERT_EQ(state.noiseR, ref.noiseR) << renderPathName(path) << " n " << n;
        ASSERT_EQ(bitsOfSample(state.gainL), bitsOfSample(ref.gainL)) << renderPathName(path) << " n " << n;
        ASSERT_EQ(bitsOfSample(state.gainR), bitsOfSample(ref.gainR)) << renderPathName(path) << " n " << n;
    }
}

}  // namespace

void PrintTo(RenderPath path, std::ostream* os) {
    *os << renderPathName(path);
}

namespace {

class BlockLengths : public ::testing::TestWithParam<RenderPath> {};

TEST_P(BlockLengths, MatchReferenceAroundChunkAndWindowSizes) {
    ForcedPath forced(GetParam());
    if (!forced.ok()) {
        GTEST_SKIP() << renderPathName(GetParam()) << " is not available on this processor";
    }
    runLengthSweep<float>(GetParam());
    runLengthSweep<double>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(AllPaths, BlockLengths,
                         ::testing::ValuesIn(kAllPaths),
                         [](const auto& param) { return std::string(renderPathName(param.param)); });

// The automatic choice is one of the compiled paths and can be run.
TEST(RenderPaths, AutomaticChoiceIsAvailable) {
    ForcedPath automatic(RenderPath::kAutomatic);
    ASSERT_TRUE(automatic.ok());
    const RenderPath chosen = activeRenderPath();
    EXPECT_NE(chosen, RenderPath::kAutomatic);
    EXPECT_TRUE(renderPathAvailable(chosen));
    EXPECT_TRUE(renderPathAvailable(RenderPath::kPortable));
}

// Where a vector unit is part of the baseline, its path is always there and
// is the automatic choice, so the differential tests above run it.
TEST(RenderPaths, BaselineVectorPathIsChosen) {
    ForcedPath automatic(RenderPath::kAutomatic);
    ASSERT_TRUE(automatic.ok());
#if defined(__aarch64__)
    EXPECT_TRUE(renderPathAvailable(RenderPath::kNeon));
    EXPECT_EQ(activeRenderPath(), RenderPath::kNeon);
#elif defined(__wasm_simd128__)
    EXPECT_TRUE(renderPathAvailable(RenderPath::kSimd128));
    EXPECT_EQ(activeRenderPath(), RenderPath::kSimd128);
#else
    EXPECT_FALSE(renderPathAvailable(RenderPath::kNeon));
    EXPECT_FALSE(renderPathAvailable(RenderPath::kSimd128));
#endif
}

}  // namespace
}  // namespace brimtone
