// The format-neutral plug-in core: the state every format saves, and the
// display text every format shows and reads back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/plugin_core.h"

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

TEST(CoreText, MendKeepsValuesInRange) {
    EXPECT_EQ(mendDryWet(0.3f), 0.3f);
    EXPECT_EQ(mendDryWet(-1.0f), 0.0f);
    EXPECT_EQ(mendDryWet(7.0f), 1.0f);
    EXPECT_EQ(mendDryWet(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

}  // namespace
}  // namespace brimtone
