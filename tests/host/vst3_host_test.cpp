// plughost with Brimtone's VST3 bundle: it announces the same plug-in as the
// VST 2.4 build, renders the same bits in both precisions at every block
// size tried, and passes plughost's own validation.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_test_util.h"

namespace {

using namespace brimtone::test;

#ifdef BRIMTONE_VST3_BUNDLE
const std::string kBrimtoneVst3 = BRIMTONE_VST3_BUNDLE;
#else
const std::string kBrimtoneVst3;
#endif
const std::string kBrimtoneVst2 = BRIMTONE_PLUGIN_PATH;

#define REQUIRE_VST3_BUNDLE() \
    if (kBrimtoneVst3.empty()) GTEST_SKIP() << "this build has no Brimtone VST3 bundle"

TEST(BrimtoneVst3, InfoMatchesTheVst2Build) {
    REQUIRE_VST3_BUNDLE();
    TempDir dir;
    nlohmann::json seen[2];
    const std::string plugins[2] = {kBrimtoneVst3, kBrimtoneVst2};
    for (int k = 0; k < 2; ++k) {
        const RunResult r = runHost({"info", plugins[k], "--json"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        seen[k] = nlohmann::json::parse(r.out);
    }
    EXPECT_EQ(seen[0]["format"], "VST3");
    for (const char* key : {"name", "vendor", "inputs", "outputs"}) {
        EXPECT_EQ(seen[0][key], seen[1][key]) << key;
    }
    EXPECT_EQ(seen[0]["precisions"], nlohmann::json::array({32, 64}));
    // The VST3 plug-in lists its gain meter, a read-only output parameter,
    // after Dry/Wet; VST 2.4 has no output parameters.
    ASSERT_EQ(seen[0]["parameters"].size(), 2u);
    ASSERT_EQ(seen[1]["parameters"].size(), 1u);
    EXPECT_EQ(seen[0]["parameters"][1]["name"], "Gain");
    for (const char* key : {"index", "name", "display", "value"}) {
        EXPECT_EQ(seen[0]["parameters"][0][key], seen[1]["parameters"][0][key]) << key;
    }
    bool classIdShown = false;
    for (const auto& d : seen[0]["details"]) {
        if (d["label"] == "Class ID") {
            EXPECT_EQ(d["text"], "56535462726D746272696D746F6E6500");
            classIdShown = true;
        }
    }
    EXPECT_TRUE(classIdShown);
}

struct RenderCase {
    const char* name;
    int block;
    int precision;
    std::vector<std::string> settings;
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class BrimtoneVst3MatchesVst2 : public ::testing::TestWithParam<RenderCase> {};

// The same input, Dry/Wet settings and blocks through both builds: the same bits.
TEST_P(BrimtoneVst3MatchesVst2, BitForBit) {
    REQUIRE_VST3_BUNDLE();
    const RenderCase& c = GetParam();
    TempDir dir;
    const fs::path in = dir / "in.wav";
    // The files hold samples of the render's precision, so that a 64-bit
    // render is compared at its full width.
    const std::vector<std::vector<double>> source = {testSignal(20011, 0), testSignal(20011, 1)};
    const int fileFormat = SF_FORMAT_WAV | (c.precision == 64 ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT);
    if (c.precision == 64) {
        writeAudio<double>(in, fileFormat, source);
    } else {
        writeAudio<float>(in, fileFormat, source);
    }
    std::vector<std::string> options = {"--block", std::to_string(c.block), "--precision", std::to_string(c.precision)};
    for (const std::string& s : c.settings) {
        options.push_back("--set");
        options.push_back(s);
    }
    const std::vector<AudioFile> renders = renderThroughEach({kBrimtoneVst3, kBrimtoneVst2}, in, options, dir);
    ASSERT_EQ(renders.size(), 2u);
    ASSERT_EQ(renders[0].info.frames, 20011);
    EXPECT_EQ(renders[0].info.format, fileFormat);
    EXPECT_EQ(renders[1].info.format, fileFormat);
    EXPECT_EQ(differingSamples(renders[0], renders[1]), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BrimtoneVst3MatchesVst2,
    ::testing::Values(RenderCase{"dry_block_64_32bit", 64, 32, {"Dry/Wet=0"}},
                      RenderCase{"mix_block_1_32bit", 1, 32, {"Dry/Wet=0.625"}},
                      RenderCase{"mix_block_333_64bit", 333, 64, {"Dry/Wet=0.625"}},
                      RenderCase{"mix_block_7_64bit", 7, 64, {"Dry/Wet=0.3"}},
                      RenderCase{"wet_block_4096_32bit_by_index", 4096, 32, {"0=1"}},
                      RenderCase{"wet_block_512_64bit", 512, 64, {"Dry/Wet=1"}}),
    [](const ::testing::TestParamInfo<RenderCase>& p) { return std::string(p.param.name); });

TEST(BrimtoneVst3, PassesValidation) {
    REQUIRE_VST3_BUNDLE();
    TempDir dir;
    const RunResult r = runHost({"validate", kBrimtoneVst3}, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("0 failed"), std::string::npos) << r.out;
}

}  // namespace
