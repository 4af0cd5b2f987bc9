// plughost with Brimtone.clap: what info reports, that validate passes, and
// that render through CLAP gives the VST 2.4 build's bits in both precisions.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_test_util.h"

namespace {

using namespace brimtone::test;

const std::string kBrimtoneClap = BRIMTONE_CLAP_PATH;
const std::string kBrimtoneVst = BRIMTONE_PLUGIN_PATH;

TEST(BrimtoneClap, InfoShowsThePluginAndItsParameter) {
    TempDir dir;
    const RunResult r = runHost({"info", kBrimtoneClap, "--json"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json info = nlohmann::json::parse(r.out);
    EXPECT_EQ(info["name"], "Brimtone");
    EXPECT_EQ(info["vendor"], "marrowlynx");
    EXPECT_EQ(info["inputs"], 2);
    EXPECT_EQ(info["outputs"], 2);
    EXPECT_EQ(info["precisions"], nlohmann::json::array({32, 64}));
    ASSERT_EQ(info["parameters"].size(), 2u);
    EXPECT_EQ(info["parameters"][0]["name"], "Dry/Wet");
    EXPECT_EQ(info["parameters"][0]["value"], 0.0);
    // The gain meter, a read-only parameter, at 0 dB before any block: the
    // middle of its range, where plughost shows values on 0..1.
    EXPECT_EQ(info["parameters"][1]["name"], "Gain");
    EXPECT_EQ(info["parameters"][1]["value"], 0.5);
    EXPECT_NE(r.out.find("com.marrowlynx.brimtone"), std::string::npos) << r.out;
}

TEST(BrimtoneClap, ValidatePasses) {
    TempDir dir;
    const RunResult r = runHost({"validate", kBrimtoneClap}, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(BrimtoneClap, BenchRuns) {
    TempDir dir;
    const RunResult r = runHost({"bench", kBrimtoneClap, "--precision", "64"}, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

struct ClapCase {
    const char* name;
    int precision;
    int block;
    const char* setting;
};

void PrintTo(const ClapCase& c, std::ostream* os) { *os << c.name; }

class BrimtoneClapMatchesVst2 : public ::testing::TestWithParam<ClapCase> {};

// The same file, Dry/Wet value and block size through both builds: the same
// bits, in the file format of the precision (32- or 64-bit float).
TEST_P(BrimtoneClapMatchesVst2, BitForBit) {
    const ClapCase& c = GetParam();
    TempDir dir;
    const fs::path in = dir / "in.wav";
    const std::vector<std::vector<double>> source = {testSignal(20011, 0), testSignal(20011, 1)};
    if (c.precision == 64) {
        writeAudio<double>(in, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, source);
    } else {
        writeAudio<float>(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, source);
    }
    const std::vector<AudioFile> renders =
        renderThroughEach({kBrimtoneClap, kBrimtoneVst}, in,
                          {"--block", std::to_string(c.block), "--set", c.setting, "--precision", std::to_string(c.precision)},
                          dir);
    ASSERT_EQ(renders.size(), 2u);
    ASSERT_EQ(renders[0].info.frames, 20011);
    EXPECT_EQ(renders[0].info.format, renders[1].info.format);
    ASSERT_EQ(renders[0].channels.size(), 2u);
    EXPECT_EQ(differingSamples(renders[0], renders[1]), 0u);
    std::size_t changed = 0;
    for (std::size_t ch = 0; ch < 2; ++ch) {
        for (std::size_t i = 0; i < renders[0].channels[ch].size(); ++i) {
            if (renders[0].channels[ch][i] != source[ch][i]) ++changed;
        }
    }
    // A wet setting must actually change the sound.
    if (std::string(c.setting) != "Dry/Wet=0") {
        EXPECT_GT(changed, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BrimtoneClapMatchesVst2,
    ::testing::Values(ClapCase{"f32_dry_block_64", 32, 64, "Dry/Wet=0"},
                      ClapCase{"f32_mix_block_1", 32, 1, "Dry/Wet=0.625"},
                      ClapCase{"f32_mix_block_333", 32, 333, "Dry/Wet=0.625"},
                      ClapCase{"f32_wet_block_4096_by_index", 32, 4096, "0=1"},
                      ClapCase{"f64_mix_block_1", 64, 1, "Dry/Wet=0.3"},
                      ClapCase{"f64_mix_block_777", 64, 777, "Dry/Wet=0.875"},
                      ClapCase{"f64_wet_block_8192", 64, 8192, "Dry/Wet=1"}),
    [](const ::testing::TestParamInfo<ClapCase>& p) { return std::string(p.param.name); });

TEST(BrimtoneClap, RejectsAModuleWithoutClapEntry) {
    TempDir dir;
    const fs::path fake = dir / "fake.clap";
    fs::copy_file(kBrimtoneVst, fake);  // a VST 2.4 library is no CLAP module
    const RunResult r = runHost({"info", fake.string()}, dir);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("no CLAP entry"), std::string::npos) << r.err;
}

}  // namespace
