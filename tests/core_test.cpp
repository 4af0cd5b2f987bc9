// The format-neutral plug-in core: the state every format saves, and the
// display text every format shows and reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/fixed_text.h"
#include "core/plugin_core.h"
#include "reference_renderer.h"

namespace brimtone {
namespace {

std::string text(float value) {
    return dryWetText(value).data();
}

TEST(CoreState, SaveIsTheFloatsFourBytes) {
    PluginCore core;
    core.setDryWet(0.625f);
    const StateBytes bytes = core.saveState();
    float stored;
    std::memcpy(&stored, bytes.data(), sizeof stored);
    EXPECT_EQ(stored, 0.625f);
}

TEST(CoreState, LoadMendsWhatAFileMayHold) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float stored;
        float expected;
    } cases[] = {{0.625f, 0.625f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {1.5f, 1.0f}, {-0.25f, 0.0f},
                 {nan, 0.0f},      {inf, 1.0f}, {-inf, 0.0f}, {-0.0f, -0.0f}};
    for (const auto& c : cases) {
        PluginCore core;
        core.setDryWet(0.5f);
        unsigned char bytes[6] = {};
        std::memcpy(bytes, &c.stored, sizeof c.stored);
        EXPECT_TRUE(core.loadState(bytes, sizeof bytes)) << c.stored;  // longer states read 4 bytes
        EXPECT_EQ(core.dryWet(), c.expected) << c.stored;
    }
}

TEST(CoreState, ShortOrMissingStateChangesNothing) {
    PluginCore core;
    core.setDryWet(0.5f);
    const float one = 1.0f;
    EXPECT_FALSE(core.loadState(&one, 3));
    EXPECT_FALSE(core.loadState(&one, 0));
    EXPECT_FALSE(core.loadState(nullptr, 4));
    EXPECT_EQ(core.dryWet(), 0.5f);
}

TEST(CoreText, DisplayIsFixedWidthAndCutNotRounded) {
    EXPECT_EQ(text(0.0f), "0.000000");
    EXPECT_EQ(text(0.625f), "0.625000");
    EXPECT_EQ(text(1.0f), "1.000000");
    EXPECT_EQ(text(0.9999999f), "0.999999");
    EXPECT_EQ(text(std::numeric_limits<float>::quiet_NaN()), "0.000000");
    EXPECT_EQ(text(1e9f), "Huge!");
}

TEST(CoreText, DisplayTextReadsBackToTheValueItShows) {
    for (int i = 0; i <= 1000; ++i) {
        const float value = static_cast<float>(i) / 1000.0f;
        const std::optional<float> back = parseDryWetText(text(value).c_str());
        ASSERT_TRUE(back.has_value()) << text(value);
        // The text is cut at six decimals: it reads back as a float at most
        // 1e-6 below the value that shows the same text again.
        EXPECT_LE(*back, value);
        EXPECT_NEAR(*back, value, 1e-6);
        EXPECT_EQ(text(*back), text(value)) << value;
    }
}

TEST(CoreText, ParseAcceptsPlainDecimalsAndClamps) {
    const struct {
        const char* text;
        float expected;
    } accepted[] = {{"0.5", 0.5f},   {" 0.25 ", 0.25f}, {"1", 1.0f},     {".75", 0.75f}, {"0.", 0.0f},
                    {"+0.5", 0.5f},  {"2.5", 1.0f},     {"-0.5", 0.0f},  {"-0", 0.0f},
                    {"99999999999999999999999", 1.0f},  {"0.6250000000000000000001", 0.625f}};
    for (const auto& c : accepted) {
        const std::optional<float> value = parseDryWetText(c.text);
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(*value, c.expected) << c.text;
    }
    for (const char* rejected : {"", " ", ".", "-", "abc", "0.5x", "1e-1", "nan", "inf", "0,5", "0..5", "--1"}) {
        EXPECT_FALSE(parseDryWetText(rejected).has_value()) << rejected;
    }
}

// One stereo block of input and what came out of it, in one precision.
template <typename Sample>
struct Block {
    std::vector<Sample> left, right;
};

template <typename Sample>
Block<Sample> signal(std::size_t n, std::uint32_t seed) {
    Block<Sample> in{std::vector<Sample>(n), std::vector<Sample>(n)};
    std::uint32_t x = seed;
    for (std::size_t k = 0; k < n; ++k) {
        x = x * 1664525u + 1013904223u;
        // Loud, quiet and near-silent stretches, so gains and noise both work.
        const double scale = (k / 64) % 3 == 0 ? 1.5 : (k / 64) % 3 == 1 ? 0.01 : 1e-30;
        in.left[k] = static_cast<Sample>(scale * (static_cast<double>(x >> 8) / 8388608.0 - 1.0));
        in.right[k] = static_cast<Sample>(-0.5 * static_cast<double>(in.left[k]));
    }
    return in;
}

template <typename Sample>
Block<Sample> render(PluginCore& core, const Block<Sample>& in) {
    Block<Sample> out{std::vector<Sample>(in.left.size()), std::vector<Sample>(in.left.size())};
    core.process(in.left.data(), in.right.data(), out.left.data(), out.right.data(),
                 static_cast<std::int32_t>(in.left.size()));
    return out;
}

template <typename Sample>
Block<Sample> render(reference::State& state, const Block<Sample>& in) {
    Block<Sample> out{std::vector<Sample>(in.left.size()), std::vector<Sample>(in.left.size())};
    reference::renderBlock(state, in.left.data(), in.right.data(), out.left.data(), out.right.data(),
                           static_cast<std::int32_t>(in.left.size()));
    return out;
}

template <typename Sample>
bool sameBits(const Block<Sample>& a, const Block<Sample>& b) {
    return a.left.size() == b.left.size() &&
           std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(Sample)) == 0 &&
           std::memcmp(a.right.data(), b.right.data(), a.right.size() * sizeof(Sample)) == 0;
}

template <typename Sample>
class CoreProcessing : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(CoreProcessing, Precisions, );

// The core's lifecycle against the plain reference renderer, on the seeds of
// a thread's first instance: a call of no (or negative) frames changes
// nothing, settling the gains is the renderer's empty block, and reset()
// starts the instance over without touching "Dry/Wet".
TYPED_TEST(CoreProcessing, EmptyCallsSettlingAndResetAgainstTheReference) {
    using S = TypeParam;
    const Block<S> a = signal<S>(700, 1);
    const Block<S> b = signal<S>(333, 2);
    std::thread([&] {
        PluginCore core;
        core.setDryWet(0.625f);
        reference::State ref = reference::firstInstanceState();
        ref.dryWet = 0.625f;

        const Block<S> first = render(core, a);
        EXPECT_TRUE(sameBits(first, render(ref, a)));
        S none[1] = {S(7)};
        core.process(none, none, none, none, 0);
        core.process(none, none, none, none, -5);
        EXPECT_EQ(none[0], S(7));
        EXPECT_TRUE(sameBits(render(core, b), render(ref, b))) << "an empty call changed the state";

        core.settleCarriedGains();
        reference::renderBlock(ref, static_cast<const S*>(nullptr), nullptr, nullptr, nullptr, 0);
        EXPECT_TRUE(sameBits(render(core, a), render(ref, a))) << "settling is not an empty block";

        core.storeDryWetAsGiven(0.3f);
        render(core, b);
        core.reset();
        EXPECT_EQ(core.dryWet(), 0.3f);
        core.setDryWet(0.625f);
        EXPECT_TRUE(sameBits(render(core, a), first)) << "reset did not start over";
    }).join();
}

// Brimtone Steady: whatever blocks the host sends, the output is Brimtone's
// render in 512-frame blocks, 512 frames late, with exact zeros before it.
TYPED_TEST(CoreProcessing, SteadyGivesTheSameBitsForEveryBlockPattern) {
    using S = TypeParam;
    constexpr std::size_t kTotal = 9000;
    const Block<S> in = signal<S>(kTotal, 3);
    const std::uint32_t latency = kBrimtoneSteady.fixedBlock;
    ASSERT_EQ(latency, 512u);

    // Brimtone in 512-frame blocks, shifted by the latency.
    Block<S> expected{std::vector<S>(kTotal, S(0)), std::vector<S>(kTotal, S(0))};
    std::thread([&] {
        PluginCore plain;
        plain.setDryWet(0.625f);
        for (std::size_t at = 0; at + latency < kTotal; at += latency) {
            const std::size_t n = std::min<std::size_t>(latency, kTotal - latency - at);
            Block<S> part{{in.left.begin() + static_cast<std::ptrdiff_t>(at),
                           in.left.begin() + static_cast<std::ptrdiff_t>(at + n)},
                          {in.right.begin() + static_cast<std::ptrdiff_t>(at),
                           in.right.begin() + static_cast<std::ptrdiff_t>(at + n)}};
            const Block<S> out = render(plain, part);
            std::copy(out.left.begin(), out.left.end(), expected.left.begin() + static_cast<std::ptrdiff_t>(at + latency));
            std::copy(out.right.begin(), out.right.end(), expected.right.begin() + static_cast<std::ptrdiff_t>(at + latency));
        }
    }).join();

    enum class Wiring { kSeparate, kInPlace, kCrossed };
    const struct {
        const char* name;
        std::vector<std::int32_t> pattern;  // repeated to the end
        Wiring wiring;
    } cases[] = {
        {"1", {1}, Wiring::kSeparate},       {"7", {7}, Wiring::kSeparate},
        {"64", {64}, Wiring::kInPlace},      {"511", {511}, Wiring::kSeparate},
        {"512", {512}, Wiring::kCrossed},    {"1000", {1000}, Wiring::kSeparate},
        {"4096", {4096}, Wiring::kInPlace},  {"varying", {1, 0, 300, 2048, 17, -3, 512, 5, 999}, Wiring::kSeparate},
    };
    for (const auto& c : cases) {
        Block<S> got{std::vector<S>(kTotal), std::vector<S>(kTotal)};
        std::thread([&] {
            PluginCore steady(kBrimtoneSteady);
            EXPECT_EQ(steady.latency(), 512u);
            EXPECT_EQ(steady.tail(), 512u);
            steady.setDryWet(0.625f);
            std::size_t at = 0;
            for (std::size_t i = 0; at < kTotal; ++i) {
                const std::int32_t step = c.pattern[i % c.pattern.size()];
                const auto n = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(std::max(step, 0)), kTotal - at));
                const auto from = static_cast<std::ptrdiff_t>(at);
                std::vector<S> l(in.left.begin() + from, in.left.begin() + from + n);
                std::vector<S> r(in.right.begin() + from, in.right.begin() + from + n);
                l.push_back(S(0));  // never a null buffer, even for no frames
                r.push_back(S(0));
                std::vector<S> ol(l.size()), or_(r.size());
                switch (c.wiring) {
                    case Wiring::kSeparate: steady.process(l.data(), r.data(), ol.data(), or_.data(), step < 0 ? step : n); break;
                    case Wiring::kInPlace: steady.process(l.data(), r.data(), l.data(), r.data(), step < 0 ? step : n); ol = l; or_ = r; break;
                    case Wiring::kCrossed: steady.process(l.data(), r.data(), r.data(), l.data(), step < 0 ? step : n); ol = r; or_ = l; break;
                }
                std::copy_n(ol.begin(), n, got.left.begin() + static_cast<std::ptrdiff_t>(at));
                std::copy_n(or_.begin(), n, got.right.begin() + static_cast<std::ptrdiff_t>(at));
                at += static_cast<std::size_t>(n);
            }
        }).join();
        EXPECT_TRUE(sameBits(got, expected)) << "blocks of " << c.name;
    }
}

// A reset empties the queues: the render after it is the instance's first.
TYPED_TEST(CoreProcessing, SteadyResetStartsOver) {
    using S = TypeParam;
    const Block<S> a = signal<S>(1500, 4);
    std::thread([&] {
        PluginCore steady(kBrimtoneSteady);
        steady.setDryWet(1.0f);
        const Block<S> first = render(steady, a);
        render(steady, signal<S>(77, 5));
        steady.reset();
        EXPECT_TRUE(sameBits(render(steady, a), first));
        for (std::size_t k = 0; k < 512; ++k) {
            ASSERT_EQ(first.left[k], S(0));
            ASSERT_EQ(first.right[k], S(0));
        }
    }).join();
}

// The calls a host makes over a whole signal: the lengths in `pattern`,
// repeated to the end, and before call i, when `values` is not empty,
// "Dry/Wet" set to values[i % values.size()].
struct HostCalls {
    std::vector<std::int32_t> pattern;
    std::vector<float> values;

    template <typename Visit>  // visit(call index, first frame, frames)
    void each(std::size_t total, Visit&& visit) const {
        std::size_t at = 0;
        for (std::size_t i = 0; at < total; ++i) {
            const auto n = std::min<std::size_t>(static_cast<std::size_t>(pattern[i % pattern.size()]), total - at);
            visit(i, at, n);
            at += n;
        }
    }
};

// Where the host's buffers lie: each output apart (-1) or on the left (0)
// or right (1) input's buffer; with oneInput, both inputs are one buffer
// (as for a mono input that feeds both channels).
struct Wiring {
    const char* name;
    bool oneInput;
    int outL;
    int outR;
};

// Runs `core` over `in` in the host's calls, wired as given, and returns
// what the outputs held after each call.
template <typename Sample>
Block<Sample> runCalls(PluginCore& core, const Block<Sample>& in, const HostCalls& calls,
                       const Wiring& wiring = {"separate", false, -1, -1}) {
    Block<Sample> got{std::vector<Sample>(in.left.size()), std::vector<Sample>(in.left.size())};
    calls.each(in.left.size(), [&](std::size_t i, std::size_t at, std::size_t n) {
        if (!calls.values.empty()) {
            core.setDryWet(calls.values[i % calls.values.size()]);
        }
        const auto from = static_cast<std::ptrdiff_t>(at);
        const auto to = static_cast<std::ptrdiff_t>(at + n);
        std::vector<Sample> bufL(in.left.begin() + from, in.left.begin() + to);
        std::vector<Sample> bufR(in.right.begin() + from, in.right.begin() + to);
        std::vector<Sample> apartL(n), apartR(n);
        Sample* inputs[2] = {bufL.data(), wiring.oneInput ? bufL.data() : bufR.data()};
        Sample* outL = wiring.outL < 0 ? apartL.data() : inputs[wiring.outL];
        Sample* outR = wiring.outR < 0 ? apartR.data() : inputs[wiring.outR];
        core.process(inputs[0], inputs[1], outL, outR, static_cast<std::int32_t>(n));
        std::copy_n(outL, n, got.left.begin() + from);
        std::copy_n(outR, n, got.right.begin() + from);
    });
    return got;
}

// What Brimtone Steady must give: Brimtone in 512-frame blocks, each at
// dryWetAt(first frame), 512 frames late, with exact zeros before it.
template <typename Sample, typename DryWetAt>
Block<Sample> brimtoneAt512Delayed(const Block<Sample>& in, DryWetAt&& dryWetAt) {
    const std::size_t total = in.left.size();
    Block<Sample> expected{std::vector<Sample>(total, Sample(0)), std::vector<Sample>(total, Sample(0))};
    std::thread([&] {
        PluginCore plain;
        for (std::size_t at = 0; at + 512 < total; at += 512) {
            const std::size_t n = std::min<std::size_t>(512, total - 512 - at);
            const auto from = static_cast<std::ptrdiff_t>(at);
            const auto to = static_cast<std::ptrdiff_t>(at + n);
            const Block<Sample> part{{in.left.begin() + from, in.left.begin() + to},
                                     {in.right.begin() + from, in.right.begin() + to}};
            plain.setDryWet(dryWetAt(at));
            const Block<Sample> out = render(plain, part);
            std::copy(out.left.begin(), out.left.end(), expected.left.begin() + from + 512);
            std::copy(out.right.begin(), out.right.end(), expected.right.begin() + from + 512);
        }
    }).join();
    return expected;
}

// "Dry/Wet" changing while a fixed block is gathered: each 512-frame block
// renders with the value set before the host call that brought its first
// frame, whichever call completes it, so Brimtone Steady gives Brimtone's
// bits at 512-frame blocks with the same changes.
TYPED_TEST(CoreProcessing, SteadyRendersEachFixedBlockAtTheDryWetOfItsFirstFrame) {
    using S = TypeParam;
    constexpr std::size_t kTotal = 7000;
    const Block<S> in = signal<S>(kTotal, 11);
    const HostCalls cases[] = {
        {{64}, {0.2f, 0.9f, 0.55f}},
        {{1000}, {0.9f, 0.1f, 1.0f}},
        {{300, 7, 1500, 64, 512, 1}, {0.0f, 0.75f, 0.3f, 1.0f}},
    };
    for (const HostCalls& calls : cases) {
        std::vector<float> valueAt(kTotal);
        calls.each(kTotal, [&](std::size_t i, std::size_t at, std::size_t n) {
            std::fill_n(valueAt.begin() + static_cast<std::ptrdiff_t>(at), n, calls.values[i % calls.values.size()]);
        });
        const Block<S> expected = brimtoneAt512Delayed(in, [&](std::size_t at) { return valueAt[at]; });
        Block<S> got;
        std::thread([&] {
            PluginCore steady(kBrimtoneSteady);
            got = runCalls(steady, in, calls);
        }).join();
        EXPECT_TRUE(sameBits(got, expected)) << "host calls of " << calls.pattern[0] << " frames first";
    }
}

// Hosts process in place in every combination. Every way the four buffers
// may share memory gives the bits of separate buffers, for Brimtone and
// for Brimtone Steady, at call lengths that take each of Steady's paths
// (whole 512-frame blocks straight from the host's input, and the queues).
TYPED_TEST(CoreProcessing, EveryAliasingOfTheBuffersGivesTheSeparateRender) {
    using S = TypeParam;
    constexpr std::size_t kTotal = 5000;
    const Wiring wirings[] = {
        {"left output on the left input", false, 0, -1},  {"left output on the right input", false, 1, -1},
        {"right output on the left input", false, -1, 0}, {"right output on the right input", false, -1, 1},
        {"in place", false, 0, 1},                         {"crossed", false, 1, 0},
        {"one input, left output on it", true, 0, -1},     {"one input, right output on it", true, -1, 0},
        {"one input, both outputs apart", true, -1, -1},
    };
    const HostCalls calls{{512, 1024, 100, 1000, 64, 2048}, {0.625f}};
    for (const PluginIdentity* plugin : {&kBrimtone, &kBrimtoneSteady}) {
        for (const Wiring& wiring : wirings) {
            Block<S> in = signal<S>(kTotal, 12);
            if (wiring.oneInput) {
                in.right = in.left;
            }
            Block<S> apart, shared;
            std::thread([&] {
                PluginCore core(*plugin);
                apart = runCalls(core, in, calls);
            }).join();
            std::thread([&] {
                PluginCore core(*plugin);
                shared = runCalls(core, in, calls, wiring);
            }).join();
            EXPECT_TRUE(sameBits(shared, apart)) << plugin->name << ", " << wiring.name;
        }
    }
}

// A host that switches between 32- and 64-bit processing while Brimtone
// Steady holds frames keeps its stream: every queued frame comes out, in
// order, as the other precision's value of what was queued. Each fixed
// block renders in the precision of the call that completes it.
TEST(CoreSteady, PrecisionSwitchKeepsTheQueuedFramesInOrder) {
    constexpr std::size_t kTotal = 8000;
    const Block<float> in32 = signal<float>(kTotal, 13);
    const Block<double> in64{{in32.left.begin(), in32.left.end()}, {in32.right.begin(), in32.right.end()}};
    const struct {
        std::int32_t n;
        bool dual;
    } calls[] = {{300, false}, {300, true}, {700, false}, {64, true}, {1000, true}, {5, false},
                 {512, false}, {1100, true}, {1500, false}, {3, true}, {2000, true}, {600, false}};
    // Which call each frame comes in, and the calls' precisions.
    std::vector<std::size_t> callOf(kTotal);
    std::vector<bool> dualCall;
    {
        std::size_t at = 0;
        for (std::size_t i = 0; at < kTotal; ++i) {
            const auto n = std::min<std::size_t>(static_cast<std::size_t>(calls[i % std::size(calls)].n), kTotal - at);
            std::fill_n(callOf.begin() + static_cast<std::ptrdiff_t>(at), n, i);
            dualCall.push_back(calls[i % std::size(calls)].dual);
            at += n;
        }
    }
    std::vector<double> gotL(kTotal), gotR(kTotal);
    std::thread([&] {
        PluginCore steady(kBrimtoneSteady);
        steady.setDryWet(0.7f);
        std::size_t at = 0;
        for (std::size_t i = 0; i < dualCall.size(); ++i) {
            const auto n = std::min<std::size_t>(static_cast<std::size_t>(calls[i % std::size(calls)].n), kTotal - at);
            const auto from = static_cast<std::ptrdiff_t>(at);
            const auto to = static_cast<std::ptrdiff_t>(at + n);
            if (dualCall[i]) {
                std::vector<double> l(in64.left.begin() + from, in64.left.begin() + to);
                std::vector<double> r(in64.right.begin() + from, in64.right.begin() + to);
                steady.process(l.data(), r.data(), l.data(), r.data(), static_cast<std::int32_t>(n));
                std::copy(l.begin(), l.end(), gotL.begin() + from);
                std::copy(r.begin(), r.end(), gotR.begin() + from);
            } else {
                std::vector<float> l(in32.left.begin() + from, in32.left.begin() + to);
                std::vector<float> r(in32.right.begin() + from, in32.right.begin() + to);
                steady.process(l.data(), r.data(), l.data(), r.data(), static_cast<std::int32_t>(n));
                std::copy(l.begin(), l.end(), gotL.begin() + from);
                std::copy(r.begin(), r.end(), gotR.begin() + from);
            }
            at += n;
        }
    }).join();

    // Brimtone at 512-frame blocks, each block in the precision of the call
    // that brings its last frame; its output then crosses every precision
    // switch up to the call that plays it.
    std::vector<double> expectedL(kTotal, 0.0), expectedR(kTotal, 0.0);
    std::thread([&] {
        PluginCore plain;
        plain.setDryWet(0.7f);
        for (std::size_t at = 0; at + 512 < kTotal; at += 512) {
            const std::size_t renderCall = callOf[at + 511];
            const auto from = static_cast<std::ptrdiff_t>(at);
            std::vector<double> l(512), r(512);
            if (dualCall[renderCall]) {
                plain.process(in64.left.data() + from, in64.right.data() + from, l.data(), r.data(), 512);
            } else {
                std::vector<float> l32(512), r32(512);
                plain.process(in32.left.data() + from, in32.right.data() + from, l32.data(), r32.data(), 512);
                std::copy(l32.begin(), l32.end(), l.begin());
                std::copy(r32.begin(), r32.end(), r.begin());
            }
            for (std::size_t k = 0; k < 512 && at + 512 + k < kTotal; ++k) {
                const std::size_t playCall = callOf[at + 512 + k];
                double vl = l[k], vr = r[k];
                for (std::size_t c = renderCall + 1; c <= playCall; ++c) {
                    if (!dualCall[c] && dualCall[c - 1]) {
                        vl = static_cast<double>(static_cast<float>(vl));
                        vr = static_cast<double>(static_cast<float>(vr));
                    }
                }
                expectedL[at + 512 + k] = vl;
                expectedR[at + 512 + k] = vr;
            }
        }
    }).join();
    for (std::size_t t = 0; t < kTotal; ++t) {
        ASSERT_EQ(std::memcmp(&gotL[t], &expectedL[t], sizeof(double)), 0) << "left, frame " << t;
        ASSERT_EQ(std::memcmp(&gotR[t], &expectedR[t], sizeof(double)), 0) << "right, frame " << t;
    }
}

// A host may announce blocks of up to 2^32 - 1 frames. A mono output
// makes room for at most kMonoOutputFrameLimit of them (zeroing gigabytes
// would take the host's memory), renders blocks of that length, and refuses
// longer ones without touching the output.
TEST(CoreMonoOutput, RoomIsCappedAndLongerBlocksAreRefused) {
    constexpr auto kLimit = static_cast<std::int32_t>(PluginCore::kMonoOutputFrameLimit);
    PluginCore core(kBrimtone);
    ASSERT_TRUE(core.reserveMonoOutput(std::numeric_limits<std::uint32_t>::max()));
    std::vector<float> in(static_cast<std::size_t>(kLimit) + 1, 0.25f);
    std::vector<float> out(in.size(), 7.0f);
    EXPECT_FALSE(core.processMonoOutput(in.data(), in.data(), out.data(), kLimit + 1));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 7.0f; }));
    EXPECT_TRUE(core.processMonoOutput(in.data(), in.data(), out.data(), kLimit));
    EXPECT_EQ(out[static_cast<std::size_t>(kLimit)], 7.0f);
    EXPECT_NE(out[0], 7.0f);
}

TEST(CoreText, FixedTextIsCutAndPaddedToTheBuffer) {
    char narrow[6];
    std::memset(narrow, 'x', sizeof narrow);
    copyFixedText(narrow, "Dry/Wet", 5);
    EXPECT_EQ(std::string(narrow, 6), std::string("Dry/\0x", 6));
    copyFixedText(narrow, "ab", 5);
    EXPECT_EQ(std::string(narrow, 6), std::string("ab\0\0\0x", 6));
    char16_t wide[4] = {u'x', u'x', u'x', u'x'};
    copyFixedText(wide, "Fx", 3);
    EXPECT_EQ(std::u16string(wide, 4), std::u16string(u"Fx\0x", 4));
    copyFixedText(wide, "Fx", 0);  // writes nothing
    EXPECT_EQ(wide[0], u'F');
}

TEST(CoreText, MendKeepsValuesInRange) {
    EXPECT_EQ(mendDryWet(0.3f), 0.3f);
    EXPECT_EQ(mendDryWet(-1.0f), 0.0f);
    EXPECT_EQ(mendDryWet(7.0f), 1.0f);
    EXPECT_EQ(mendDryWet(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

}  // namespace
}  // namespace brimtone
