// plughost with mono plug-ins (one audio input, one audio output) on stereo
// audio, as hosts run them on a stereo track: one instance per channel, so
// each output channel is the render of its own input channel alone, and
// `info` says so. A plug-in with one input and two outputs cannot keep a
// stereo file's channels apart: its stereo render is a one-line error.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_test_util.h"

namespace {

using namespace brimtone::test;

struct MonoCase {
    const char* name;
    std::string plugin;
    std::vector<std::string> options;
};

void PrintTo(const MonoCase& c, std::ostream* os) { *os << c.name; }

class MonoPluginOnStereo : public ::testing::TestWithParam<MonoCase> {};

// Channels that differ, so that a copied channel cannot pass for the other.
std::vector<std::vector<double>> stereoSource() { return {testSignal(9001, 0), testSignal(9001, 3)}; }

TEST_P(MonoPluginOnStereo, RendersEachChannelThroughItsOwnInstance) {
    const MonoCase& c = GetParam();
    const std::string onDisk = c.plugin.substr(0, c.plugin.find('#'));
    if (c.plugin.rfind("urn:", 0) != 0 && !fs::exists(onDisk)) GTEST_SKIP() << onDisk << " is not installed";
    TempDir dir;
    const std::vector<std::vector<double>> source = stereoSource();
    writeAudio<float>(dir / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, source);
    writeAudio<float>(dir / "left.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, {source[0]});
    writeAudio<float>(dir / "right.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, {source[1]});
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--block", "300", "--format", "float"});
    const std::vector<AudioFile> stereo = renderThroughEach({c.plugin}, dir / "stereo.wav", options, dir);
    const std::vector<AudioFile> left = renderThroughEach({c.plugin}, dir / "left.wav", options, dir);
    const std::vector<AudioFile> right = renderThroughEach({c.plugin}, dir / "right.wav", options, dir);
    ASSERT_EQ(stereo.size() + left.size() + right.size(), 3u);
    ASSERT_EQ(stereo[0].channels.size(), 2u);
    ASSERT_EQ(left[0].channels.size(), 1u);
    EXPECT_EQ(stereo[0].channels[0], left[0].channels[0]);
    EXPECT_EQ(stereo[0].channels[1], right[0].channels[0]);
    EXPECT_NE(stereo[0].channels[0], stereo[0].channels[1]);
    // The plug-in did something: not a copy of the input.
    EXPECT_NE(stereo[0].channels[1], readAudio(dir / "right.wav").channels[0]);

    const RunResult r = runHost({"info", c.plugin, "--json"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json info = nlohmann::json::parse(r.out);
    EXPECT_EQ(info["inputs"], 1);
    EXPECT_EQ(info["outputs"], 1);
    EXPECT_EQ(info["stereoAudio"], "one instance per channel");
    const RunResult text = runHost({"info", c.plugin}, dir);
    EXPECT_NE(text.out.find("Stereo audio  one instance per channel\n"), std::string::npos) << text.out;
}

INSTANTIATE_TEST_SUITE_P(
    Debian, MonoPluginOnStereo,
    ::testing::Values(MonoCase{"swh_amp_lv2", "/usr/lib/lv2/amp-swh.lv2", {"--set", "0=0.6"}},
                      MonoCase{"zam_eq2_vst2", "/usr/lib/vst/ZamEQ2-vst.so", {"--set", "0=0.8", "--set", "1=0.3"}},
                      MonoCase{"zam_eq2_lv2", "urn:zamaudio:ZamEQ2", {"--set", "0=0.8", "--set", "1=0.3"}},
                      MonoCase{"zam_autosat_vst2", "/usr/lib/vst/ZamAutoSat-vst.so", {}}),
    [](const ::testing::TestParamInfo<MonoCase>& p) { return std::string(p.param.name); });

// ZamEQ2 is built from the same code for VST 2.4 and LV2: its two instances
// per channel give the same bits in both formats.
TEST(MonoPluginOnStereo, Vst2AndLv2BuildsAgree) {
    if (!fs::exists("/usr/lib/vst/ZamEQ2-vst.so") || !fs::exists("/usr/lib/lv2/ZamEQ2.lv2")) {
        GTEST_SKIP() << "zam-plugins is not installed";
    }
    TempDir dir;
    writeAudio<float>(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, stereoSource(), 44100);
    const std::vector<AudioFile> renders =
        renderThroughEach({"/usr/lib/vst/ZamEQ2-vst.so", "urn:zamaudio:ZamEQ2"}, dir / "in.wav",
                          {"--set", "Boost/Cut 1=0.9", "--format", "float"}, dir);
    ASSERT_EQ(renders.size(), 2u);
    ASSERT_EQ(renders[0].channels.size(), 2u);
    EXPECT_EQ(renders[0].channels, renders[1].channels);
}

TEST(MonoPluginOnStereo, OurStereoPluginsAreDirect) {
    TempDir dir;
    const RunResult r = runHost({"info", BRIMTONE_CLAP_PATH, "--json"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["stereoAudio"], "direct");
}

// dpf-plugins' MaBitcrush takes one input and gives two outputs: two
// instances would make four channels of two, one would drop the right
// channel. Stereo is refused in one line; mono renders.
TEST(MonoInStereoOutPlugin, RefusesStereoAndRendersMono) {
    const std::string bitcrush = "/usr/lib/vst/MaBitcrush-vst.so";
    if (!fs::exists(bitcrush)) GTEST_SKIP() << bitcrush << " is not installed";
    TempDir dir;
    const std::vector<std::vector<double>> source = stereoSource();
    writeAudio<float>(dir / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, source);
    writeAudio<float>(dir / "mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, {source[0]});
    const fs::path out = dir / "out.wav";
    const RunResult refused = runHost({"render", bitcrush, (dir / "stereo.wav").string(), out.string()}, dir);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "plughost: error: plug-in '" + bitcrush +
                  "' takes one input channel and gives 2: it cannot render stereo audio without dropping the right "
                  "channel; render mono audio through it\n");
    EXPECT_FALSE(fs::exists(out));
    const RunResult mono = runHost({"render", bitcrush, (dir / "mono.wav").string(), out.string()}, dir);
    ASSERT_EQ(mono.status, 0) << mono.err;
    EXPECT_EQ(readAudio(out).channels.size(), 2u);

    const RunResult info = runHost({"info", bitcrush, "--json"}, dir);
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(nlohmann::json::parse(info.out)["stereoAudio"],
              "refused (one input, 2 outputs): render mono audio through it");
}

}  // namespace
