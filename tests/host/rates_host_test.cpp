// plughost renders the same file at every sample rate through every format
// of Brimtone and Brimtone Steady (VST3, CLAP, LV2 beside VST 2.4): the same
// bits as the VST 2.4 build at that rate, the output at the input's rate.
// The effect does not depend on the rate, so the 48 kHz render is the same
// too; a host that instantiates a plug-in once for one rate and again for
// another (LV2 fixes the rate at instantiation) must still render on an
// instance seeded as a host's first one is.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_util.h"

namespace {

using namespace brimtone::test;

#ifdef BRIMTONE_LV2_BUNDLE
const std::string kLv2Bundle = BRIMTONE_LV2_BUNDLE;
#else
const std::string kLv2Bundle;
#endif
#ifdef BRIMTONE_VST3_BUNDLE
const std::string kVst3Bundle = BRIMTONE_VST3_BUNDLE;
#else
const std::string kVst3Bundle;
#endif

struct Build {
    std::string vst2;
    std::vector<std::string> others;  // the same plug-in in the other formats
    std::vector<std::string> others64;
};

Build brimtone() {
    Build b{BRIMTONE_PLUGIN_PATH, {BRIMTONE_CLAP_PATH}, {BRIMTONE_CLAP_PATH}};
    if (!kVst3Bundle.empty()) {
        b.others.push_back(kVst3Bundle);
        b.others64.push_back(kVst3Bundle);
    }
    if (!kLv2Bundle.empty()) b.others.push_back(kLv2Bundle + "#https://marrowlynx.com/plugins/brimtone");
    return b;
}

Build steady() {
    const std::string clap = std::string(BRIMTONE_CLAP_PATH) + "#com.marrowlynx.brimtone-steady";
    Build b{BRIMTONE_STEADY_PLUGIN_PATH, {clap, BRIMTONE_STEADY_VST3_BUNDLE}, {clap, BRIMTONE_STEADY_VST3_BUNDLE}};
    if (!kLv2Bundle.empty()) b.others.push_back(kLv2Bundle + "#https://marrowlynx.com/plugins/brimtone-steady");
    return b;
}

struct RateCase {
    const char* name;
    bool steady;
    int rate;
    int block;
    int precision;
    const char* setting;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class EveryFormatMatchesVst2AtTheRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(EveryFormatMatchesVst2AtTheRate, BitForBit) {
    const RateCase& c = GetParam();
    const Build build = c.steady ? steady() : brimtone();
    TempDir dir;
    const fs::path in = dir / "in.wav";
    // Loud, quiet, near-silent (the substituted noise) and silent stretches.
    const std::vector<std::vector<double>> source = {testSignal(15013, 0), testSignal(15013, 1)};
    if (c.precision == 64) {
        writeAudio<double>(in, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, source, c.rate);
    } else {
        writeAudio<float>(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, source, c.rate);
    }
    std::vector<std::string> plugins = {build.vst2};
    const std::vector<std::string>& others = c.precision == 64 ? build.others64 : build.others;
    plugins.insert(plugins.end(), others.begin(), others.end());
    const std::vector<AudioFile> renders = renderThroughEach(
        plugins, in, {"--block", std::to_string(c.block), "--set", c.setting, "--precision", std::to_string(c.precision)},
        dir);
    ASSERT_EQ(renders.size(), plugins.size());
    for (std::size_t k = 0; k < renders.size(); ++k) {
        SCOPED_TRACE(plugins[k]);
        EXPECT_EQ(renders[k].info.samplerate, c.rate);
        ASSERT_EQ(renders[k].info.frames, 15013);
        if (k > 0) {
            EXPECT_EQ(differingSamples(renders[k], renders[0]), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, EveryFormatMatchesVst2AtTheRate,
    ::testing::Values(RateCase{"brimtone_44k1_block_512", false, 44100, 512, 32, "Dry/Wet=0.5"},
                      RateCase{"brimtone_44k1_block_333_f64", false, 44100, 333, 64, "Dry/Wet=0.625"},
                      RateCase{"brimtone_48k_block_64", false, 48000, 64, 32, "Dry/Wet=0.625"},
                      // Longer blocks than a host's default setup holds.
                      RateCase{"brimtone_48k_block_10000", false, 48000, 10000, 32, "Dry/Wet=0.5"},
                      RateCase{"brimtone_88k2_block_1", false, 88200, 1, 32, "Dry/Wet=1"},
                      RateCase{"brimtone_96k_block_1000", false, 96000, 1000, 32, "Dry/Wet=0.3"},
                      RateCase{"brimtone_192k_block_4096_f64", false, 192000, 4096, 64, "Dry/Wet=0.5"},
                      RateCase{"steady_44k1_block_100", true, 44100, 100, 32, "Dry/Wet=0.5"},
                      RateCase{"steady_96k_block_777_f64", true, 96000, 777, 64, "Dry/Wet=0.875"},
                      RateCase{"steady_192k_block_16384", true, 192000, 16384, 32, "Dry/Wet=0.5"}),
    [](const ::testing::TestParamInfo<RateCase>& p) { return std::string(p.param.name); });

}  // namespace
