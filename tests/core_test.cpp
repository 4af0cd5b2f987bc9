// The format-neutral plug-in core: the state every format saves, and the
// display text every format shows and reads back.
#include <gtest/gtest.h>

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
TYPED_TEST_SUITE(CoreProcessing, Precisions);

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
