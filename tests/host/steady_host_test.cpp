// plughost with Brimtone Steady in every format, and with Brimtone on mono
// tracks: render lines a plug-in's latency up (or keeps it), so Brimtone
// Steady at any block size gives Brimtone's bits at 512-frame blocks; info
// tells latency and tail; a mono file goes through a mono layout where the
// plug-in offers one.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_util.h"

namespace {

using namespace brimtone::test;

const std::string kBrimtoneVst = BRIMTONE_PLUGIN_PATH;
const std::string kBrimtoneVst3 = BRIMTONE_VST3_BUNDLE;
const std::string kBrimtoneClap = BRIMTONE_CLAP_PATH;
const std::string kBrimtoneLv2 = BRIMTONE_LV2_BUNDLE;

struct SteadyLocation {
    const char* format;
    std::string location;
    bool has64Bits;
};

const std::vector<SteadyLocation>& steadyLocations() {
    static const std::vector<SteadyLocation> all = {
        {"VST 2.4", BRIMTONE_STEADY_PLUGIN_PATH, true},
        {"VST3", BRIMTONE_STEADY_VST3_BUNDLE, true},
        {"CLAP", kBrimtoneClap + "#com.marrowlynx.brimtone-steady", true},
        {"LV2", kBrimtoneLv2 + "#https://marrowlynx.com/plugins/brimtone-steady", false},
    };
    return all;
}

// The source as a WAV file of 32-bit or 64-bit float samples, which
// plughost renders in that precision.
fs::path writeSource(const TempDir& dir, const std::vector<std::vector<double>>& source, int precision) {
    const fs::path in = dir / ("in" + std::to_string(precision) + ".wav");
    if (precision == 64) {
        writeAudio<double>(in, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, source);
    } else {
        writeAudio<float>(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, source);
    }
    return in;
}

// Every format, every block size, both precisions where the format has
// them: Brimtone VST 2.4 at 512-frame blocks, bit for bit.
TEST(SteadyRender, EveryFormatAndBlockSizeGivesBrimtoneAt512Frames) {
    TempDir dir;
    const std::vector<std::vector<double>> source = {testSignal(20011, 0), testSignal(20011, 1)};
    for (const int precision : {32, 64}) {
        const fs::path in = writeSource(dir, source, precision);
        const std::vector<std::string> common = {"--set", "Dry/Wet=0.6", "--precision", std::to_string(precision)};
        std::vector<std::string> reference = common;
        reference.insert(reference.end(), {"--block", "512"});
        const std::vector<AudioFile> expected = renderThroughEach({kBrimtoneVst}, in, reference, dir);
        ASSERT_EQ(expected.size(), 1u);
        ASSERT_EQ(expected[0].info.frames, 20011);
        for (const SteadyLocation& steady : steadyLocations()) {
            if (precision == 64 && !steady.has64Bits) continue;
            for (const char* block : {"1", "7", "64", "511", "512", "1000", "4096"}) {
                std::vector<std::string> options = common;
                options.insert(options.end(), {"--block", block});
                const std::vector<AudioFile> got = renderThroughEach({steady.location}, in, options, dir);
                ASSERT_EQ(got.size(), 1u);
                EXPECT_EQ(differingSamples(got[0], expected[0]), 0u)
                    << steady.format << ", " << precision << "-bit, blocks of " << block;
            }
        }
    }
}

// Dry/Wet automated inside fixed blocks, at host blocks of 64 and 1000
// frames: each 512-frame block renders with the value in force at its first
// frame, so every format gives Brimtone VST 2.4 at 512-frame blocks with the
// same changes, each taking effect from the first 512-frame block that
// starts at or after it.
TEST(SteadyRender, DryWetChangingInsideFixedBlocksGivesBrimtoneAt512Frames) {
    TempDir dir;
    constexpr int kFrames = 5200;
    const std::vector<std::vector<double>> source = {testSignal(kFrames, 0), testSignal(kFrames, 1)};
    const struct {
        const char* block;
        std::vector<std::pair<int, const char*>> changes;  // input frame, value
    } cases[] = {
        {"64", {{192, "0.9"}, {640, "0.2"}, {704, "1"}, {1024, "0.35"}, {1600, "0.05"}, {2112, "0.8"}, {4032, "0.5"}}},
        {"1000", {{1000, "0.9"}, {2000, "0.2"}, {3000, "1"}, {4000, "0.1"}, {5000, "0.7"}}},
    };
    for (const int precision : {32, 64}) {
        const fs::path in = writeSource(dir, source, precision);
        const std::vector<std::string> common = {"--set", "Dry/Wet=0.6", "--precision", std::to_string(precision)};
        for (const auto& c : cases) {
            std::vector<std::string> reference = common;
            reference.insert(reference.end(), {"--block", "512"});
            std::vector<std::string> options = common;
            options.insert(options.end(), {"--block", c.block});
            for (const auto& [frame, value] : c.changes) {
                const int at512 = (frame + 511) / 512 * 512;
                if (at512 < kFrames) {
                    reference.insert(reference.end(), {"--automate", std::to_string(at512) + ":Dry/Wet=" + value});
                }
                options.insert(options.end(), {"--automate", std::to_string(frame) + ":Dry/Wet=" + value});
            }
            const std::vector<AudioFile> expected = renderThroughEach({kBrimtoneVst}, in, reference, dir);
            ASSERT_EQ(expected.size(), 1u);
            for (const SteadyLocation& steady : steadyLocations()) {
                if (precision == 64 && !steady.has64Bits) continue;
                const std::vector<AudioFile> got = renderThroughEach({steady.location}, in, options, dir);
                ASSERT_EQ(got.size(), 1u);
                EXPECT_EQ(differingSamples(got[0], expected[0]), 0u)
                    << steady.format << ", " << precision << "-bit, blocks of " << c.block;
            }
        }
    }
}

// A file's last partial block. Brimtone Steady cannot tell the end of the
// input from the silence a host feeds after it to bring the latency out: it
// renders the last partial block as one 512-frame block with zeros after the
// input's frames. Brimtone at 512-frame blocks renders it at its real length,
// and a block's length sets how many of its last frames (n x 0.1618) may
// lower the gain it starts from. So every complete 512-frame block equals
// Brimtone at 512 frames, the last partial block equals Brimtone's render of
// the input padded with zeros to a whole block, and here, where the partial
// block ends louder than anything before it, it differs from the unpadded
// render, in the frames before its loudest sample only.
TEST(SteadyRender, LastPartialBlockIsBrimtonesRenderOfItPaddedWithZeros) {
    TempDir dir;
    constexpr std::size_t kWhole = 4 * 512;
    constexpr std::size_t kFrames = kWhole + 300;
    std::vector<std::vector<double>> source(2, std::vector<double>(kFrames));
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < kFrames; ++i) {
            const double t = static_cast<double>(i);
            // Quiet, then the partial block's last 60 frames loud.
            const double level = i >= kFrames - 60 ? 0.9 : 0.2;
            source[c][i] = level * std::sin(t * (0.05 + 0.02 * static_cast<double>(c)));
        }
    }
    std::vector<std::vector<double>> padded = source;
    for (auto& channel : padded) channel.resize(kWhole + 512, 0.0);
    for (const int precision : {32, 64}) {
        const fs::path in = writeSource(dir, source, precision);
        const fs::path inPadded = dir / ("padded" + std::to_string(precision) + ".wav");
        if (precision == 64) {
            writeAudio<double>(inPadded, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, padded);
        } else {
            writeAudio<float>(inPadded, SF_FORMAT_WAV | SF_FORMAT_FLOAT, padded);
        }
        const std::vector<std::string> brimtone512 = {"--set", "Dry/Wet=0.6", "--precision",
                                                      std::to_string(precision), "--block", "512"};
        const std::vector<AudioFile> plain = renderThroughEach({kBrimtoneVst}, in, brimtone512, dir);
        const std::vector<AudioFile> ofPadded = renderThroughEach({kBrimtoneVst}, inPadded, brimtone512, dir);
        ASSERT_EQ(plain.size() + ofPadded.size(), 2u);
        // The two references agree on the whole blocks and differ in the
        // partial one, before its loudest sample.
        std::size_t differ = 0;
        std::size_t lastDiffering = 0;
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t i = 0; i < kFrames; ++i) {
                if (std::memcmp(&plain[0].channels[c][i], &ofPadded[0].channels[c][i], sizeof(double)) != 0) {
                    ASSERT_GE(i, kWhole) << "channel " << c;
                    ++differ;
                    lastDiffering = std::max(lastDiffering, i);
                }
            }
        }
        EXPECT_GT(differ, 200u);
        EXPECT_LT(lastDiffering, kFrames - 1);
        for (const SteadyLocation& steady : steadyLocations()) {
            if (precision == 64 && !steady.has64Bits) continue;
            for (const char* block : {"1", "64", "512", "1000"}) {
                SCOPED_TRACE(std::string(steady.format) + ", " + std::to_string(precision) + "-bit, blocks of " + block);
                const std::vector<AudioFile> got = renderThroughEach(
                    {steady.location}, in,
                    {"--set", "Dry/Wet=0.6", "--precision", std::to_string(precision), "--block", block}, dir);
                ASSERT_EQ(got.size(), 1u);
                ASSERT_EQ(got[0].info.frames, static_cast<sf_count_t>(kFrames));
                for (std::size_t c = 0; c < 2; ++c) {
                    for (std::size_t i = 0; i < kFrames; ++i) {
                        ASSERT_EQ(std::memcmp(&got[0].channels[c][i], &ofPadded[0].channels[c][i], sizeof(double)), 0)
                            << "channel " << c << ", frame " << i;
                    }
                    EXPECT_EQ(std::memcmp(got[0].channels[c].data(), plain[0].channels[c].data(),
                                          kWhole * sizeof(double)),
                              0)
                        << "the whole blocks, channel " << c;
                }
            }
        }
    }
}

// --keep-latency: the raw output, 512 frames of exact zeros and then the
// lined-up render.
TEST(SteadyRender, KeepLatencyKeepsTheRawOutput) {
    TempDir dir;
    const fs::path in = dir / "in.wav";
    writeAudio<float>(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {testSignal(5000, 0), testSignal(5000, 1)});
    for (const SteadyLocation& steady : steadyLocations()) {
        const std::vector<AudioFile> renders = renderThroughEach(
            {steady.location, steady.location}, in, {"--set", "Dry/Wet=1", "--block", "100"}, dir);
        const std::vector<AudioFile> raw = renderThroughEach(
            {steady.location}, in, {"--set", "Dry/Wet=1", "--block", "100", "--keep-latency"}, dir);
        ASSERT_EQ(renders.size(), 2u);
        ASSERT_EQ(raw.size(), 1u);
        ASSERT_EQ(raw[0].info.frames, 5000);
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t i = 0; i < 5000; ++i) {
                const double expected = i < 512 ? 0.0 : renders[0].channels[c][i - 512];
                ASSERT_EQ(std::memcmp(&raw[0].channels[c][i], &expected, sizeof expected), 0)
                    << steady.format << ", channel " << c << ", frame " << i;
            }
        }
    }
}

TEST(SteadyInfo, EveryFormatTellsLatencyAndTail) {
    TempDir dir;
    for (const SteadyLocation& steady : steadyLocations()) {
        const RunResult r = runHost({"info", steady.location}, dir);
        ASSERT_EQ(r.status, 0) << steady.format << ": " << r.err;
        EXPECT_NE(r.out.find("Name          Brimtone Steady\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Latency       512 samples\n"), std::string::npos) << steady.format << '\n' << r.out;
        // LV2 has no word for a tail.
        const std::string tail = std::string(steady.format) == "LV2" ? "0" : "512";
        EXPECT_NE(r.out.find("Tail          " + tail + " samples\n"), std::string::npos) << steady.format << '\n' << r.out;
    }
    for (const std::string& plain : {kBrimtoneVst, kBrimtoneVst3, kBrimtoneClap, kBrimtoneLv2}) {
        const RunResult r = runHost({"info", plain}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Latency       0 samples\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Tail          0 samples\n"), std::string::npos) << r.out;
    }
}

// A mono file through VST3 and CLAP, which offer a mono layout, gives a mono
// file: the left channel of the stereo render of the input on both
// channels. VST 2.4 and LV2 stay stereo, fed the one channel on both inputs.
TEST(MonoRender, MonoLayoutWhereThePluginOffersOne) {
    TempDir dir;
    const std::vector<double> x = testSignal(12000, 0);
    const fs::path mono = dir / "mono.wav";
    const fs::path stereo = dir / "stereo.wav";
    writeAudio<float>(mono, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {x});
    writeAudio<float>(stereo, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {x, x});
    const std::vector<std::string> options = {"--set", "Dry/Wet=0.8", "--block", "333"};
    for (const std::string& plugin : {kBrimtoneVst3, kBrimtoneClap, kBrimtoneVst, kBrimtoneLv2}) {
        const std::vector<AudioFile> fromMono = renderThroughEach({plugin}, mono, options, dir);
        const std::vector<AudioFile> fromStereo = renderThroughEach({plugin}, stereo, options, dir);
        ASSERT_EQ(fromMono.size(), 1u);
        ASSERT_EQ(fromStereo.size(), 1u);
        const bool offersMono = plugin == kBrimtoneVst3 || plugin == kBrimtoneClap;
        ASSERT_EQ(fromMono[0].channels.size(), offersMono ? 1u : 2u) << plugin;
        for (std::size_t c = 0; c < fromMono[0].channels.size(); ++c) {
            EXPECT_EQ(std::memcmp(fromMono[0].channels[c].data(), fromStereo[0].channels[c].data(),
                                  x.size() * sizeof(double)),
                      0)
                << plugin << ", channel " << c;
        }
    }
}

}  // namespace
