// Runs plughost as a separate program and checks its files, its report and
// its exit status. The audio it renders through Brimtone is compared bit for
// bit with the reference renderer.
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_test_util.h"
#include "reference_renderer.h"

namespace {

using namespace brimtone::test;

const std::string kBrimtone = BRIMTONE_PLUGIN_PATH;
const std::string kBrimtoneVst3 = BRIMTONE_VST3_BUNDLE;
const std::string kBrimtoneClap = BRIMTONE_CLAP_PATH;
const std::string kBrokenDir = BROKEN_PLUGIN_DIR;

std::string broken(const std::string& fault) { return kBrokenDir + "/broken_" + fault + ".so"; }

// ---------------------------------------------------------------------------
// render against the reference renderer

struct RenderCase {
    const char* name;
    int precision;
    int block;
    float dryWet;
    int fileChannels;
    const char* parameter;  // how --set names the parameter
    std::size_t frames;
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class RenderMatchesReference : public ::testing::TestWithParam<RenderCase> {};

template <typename T>
std::vector<std::vector<T>> referenceRender(const std::vector<std::vector<T>>& input, float dryWet, int block) {
    brimtone::reference::State state = brimtone::reference::firstInstanceState();
    state.dryWet = dryWet;
    const std::vector<T>& left = input[0];
    const std::vector<T>& right = input.size() > 1 ? input[1] : input[0];  // mono feeds both inputs
    const std::size_t frames = left.size();
    std::vector<std::vector<T>> out(2, std::vector<T>(frames));
    for (std::size_t start = 0; start < frames; start += static_cast<std::size_t>(block)) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(block), frames - start));
        brimtone::reference::renderBlock(state, left.data() + start, right.data() + start, out[0].data() + start,
                                         out[1].data() + start, n);
    }
    return out;
}

template <typename T>
void expectSameBits(const std::vector<std::vector<T>>& expected, const AudioFile& actual) {
    ASSERT_EQ(actual.channels.size(), expected.size());
    for (std::size_t c = 0; c < expected.size(); ++c) {
        ASSERT_EQ(actual.channels[c].size(), expected[c].size());
        for (std::size_t i = 0; i < expected[c].size(); ++i) {
            const T got = static_cast<T>(actual.channels[c][i]);
            ASSERT_EQ(0, std::memcmp(&got, &expected[c][i], sizeof(T)))
                << "channel " << c << " frame " << i << ": " << got << " instead of " << expected[c][i];
        }
    }
}

TEST_P(RenderMatchesReference, BitForBit) {
    const RenderCase& c = GetParam();
    TempDir dir;
    std::vector<std::vector<double>> source;
    for (int ch = 0; ch < c.fileChannels; ++ch) source.push_back(testSignal(c.frames, ch));
    const fs::path in = dir / "in.wav";
    const fs::path out = dir / "out.wav";
    std::ostringstream value;
    value.precision(9);
    value << c.dryWet;
    // Options before the files here; the other tests put them after.
    const std::vector<std::string> args = {"render", kBrimtone,
                                           "--set", std::string(c.parameter) + "=" + value.str(),
                                           "--block", std::to_string(c.block),
                                           "--precision", std::to_string(c.precision),
                                           in.string(), out.string()};
    if (c.precision == 64) {
        // A 64-bit float file carries the samples unrounded, both ways.
        const auto input = writeAudio<double>(in, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, source);
        const RunResult r = runHost(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const AudioFile rendered = readAudio(out);
        EXPECT_EQ(rendered.info.format, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
        expectSameBits(referenceRender(input, c.dryWet, c.block), rendered);
    } else {
        const auto input = writeAudio<float>(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, source);
        const RunResult r = runHost(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const AudioFile rendered = readAudio(out);
        EXPECT_EQ(rendered.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        expectSameBits(referenceRender(input, c.dryWet, c.block), rendered);
    }
}

// Frame counts that are not multiples of the block size leave a partial
// last block, which must be processed at its real length.
INSTANTIATE_TEST_SUITE_P(
    Brimtone, RenderMatchesReference,
    ::testing::Values(RenderCase{"f32_block512_half_stereo", 32, 512, 0.5f, 2, "Dry/Wet", 6000},
                      RenderCase{"f32_block7_wet_stereo", 32, 7, 1.0f, 2, "Dry/Wet", 3001},
                      RenderCase{"f32_block1_dry_mono", 32, 1, 0.0f, 1, "0", 2000},
                      RenderCase{"f32_block4096_mono_byIndex", 32, 4096, 0.35f, 1, "0", 9000},
                      RenderCase{"f64_block512_half_stereo", 64, 512, 0.5f, 2, "Dry/Wet", 6000},
                      RenderCase{"f64_block3_mostlyDry_stereo", 64, 3, 0.1f, 2, "Dry/Wet", 2500},
                      RenderCase{"f64_block8192_wet_mono", 64, 8192, 1.0f, 1, "Dry/Wet", 10000}),
    [](const ::testing::TestParamInfo<RenderCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// render: formats, demo, plot

struct FormatCase {
    const char* name;
    const char* file;
    int format;
};

class RenderKeepsFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RenderKeepsFormat, OutputInInputFormatAndRate) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const fs::path in = dir / c.file;
    const fs::path out = dir / (std::string("out-") + c.file);
    writeAudio<double>(in, c.format, {testSignal(4000, 0), testSignal(4000, 1)}, 44100);
    const RunResult r = runHost({"render", kBrimtone, in.string(), out.string(), "--set", "Dry/Wet=0.5"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const AudioFile rendered = readAudio(out);
    EXPECT_EQ(rendered.info.format, c.format);
    EXPECT_EQ(rendered.info.samplerate, 44100);
    EXPECT_EQ(rendered.info.channels, 2);
    EXPECT_EQ(rendered.info.frames, 4000);

    // --format float overrides the input's format.
    const fs::path asFloat = dir / "float.wav";
    ASSERT_EQ(runHost({"render", kBrimtone, in.string(), asFloat.string(), "--format", "float"}, dir).status, 0);
    EXPECT_EQ(readAudio(asFloat).info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
}

INSTANTIATE_TEST_SUITE_P(Formats, RenderKeepsFormat,
                         ::testing::Values(FormatCase{"wav16", "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                           FormatCase{"flac24", "a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
                                           FormatCase{"aiff16", "a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                                           FormatCase{"ogg", "a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}),
                         [](const ::testing::TestParamInfo<FormatCase>& p) { return std::string(p.param.name); });

// The IDs of a RIFF file's chunks, in order.
std::vector<std::string> riffChunks(const std::string& bytes) {
    std::vector<std::string> ids;
    std::size_t at = 12;  // "RIFF", the size, "WAVE"
    while (at + 8 <= bytes.size()) {
        ids.push_back(bytes.substr(at, 4));
        std::uint32_t size = 0;
        for (int k = 3; k >= 0; --k) size = size << 8 | static_cast<unsigned char>(bytes[at + 4 + static_cast<std::size_t>(k)]);
        at += 8 + size + (size & 1);
    }
    return ids;
}

// The same render twice gives the same file, byte for byte: no chunk that
// holds the time of writing (libsndfile's PEAK chunk of float files).
TEST(Render, SameInputGivesTheSameBytes) {
    TempDir dir;
    const fs::path in = dir / "in.wav";
    for (const int subformat : {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE, SF_FORMAT_PCM_24}) {
        SCOPED_TRACE(subformat);
        writeAudio<double>(in, SF_FORMAT_WAV | subformat, {testSignal(3000, 0), testSignal(3000, 1)});
        std::string written[2];
        for (std::string& bytes : written) {
            const fs::path out = dir / "out.wav";
            const RunResult r = runHost({"render", kBrimtone, in.string(), out.string(), "--set", "Dry/Wet=0.3",
                                         "--precision", subformat == SF_FORMAT_DOUBLE ? "64" : "32"},
                                        dir);
            ASSERT_EQ(r.status, 0) << r.err;
            bytes = readText(out);
        }
        EXPECT_EQ(written[0], written[1]);
        const std::vector<std::string> chunks = riffChunks(written[0]);
        EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "PEAK"), 0);
        EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "data"), 1);
    }
}

// EBU R 128 loudness of the input and the output, against signals whose
// loudness ITU-R BS.1770 fixes: its calibration tone, a full-scale sine of
// 997 Hz (the nominal 1 kHz) in one channel of a stereo file, reads -3.01
// LUFS (an exact 1000 Hz reads -3.00), and its true peak 0 dBTP.
TEST(Render, LoudnessOfKnownSignals) {
    TempDir dir;
    const std::size_t frames = 48000 * 5;
    std::vector<double> sine(frames), silence(frames, 0.0);
    for (std::size_t i = 0; i < frames; ++i) sine[i] = std::sin(2.0 * M_PI * 997.0 * static_cast<double>(i) / 48000.0);
    writeAudio<float>(dir / "sine.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, {sine, silence});
    writeAudio<float>(dir / "silence.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, {silence, silence});
    const fs::path out = dir / "out.wav";

    // Dry/Wet 0 passes the sine through: both sides read the same.
    RunResult r = runHost({"render", kBrimtone, (dir / "sine.wav").string(), out.string(), "--loudness"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // (The true peak lies between samples: 0.00 or 0.01 dBTP as the sine's phase falls.)
    EXPECT_NE(r.out.find("Loudness in:  -3.01 LUFS integrated, 0.00 LU range, 0.0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Loudness out: -3.01 LUFS integrated"), std::string::npos) << r.out;

    // Silence is said to be silence, not a number that hides it; at Dry/Wet
    // 0 the output is the near-silence substitutes, still below the gate.
    r = runHost({"render", kBrimtone, (dir / "silence.wav").string(), out.string(), "--loudness"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Loudness in:  silence, 0.00 LU range, -inf dBTP true peak\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Loudness out: silence, 0.00 LU range, "), std::string::npos) << r.out;

    // Without --loudness a file's render says nothing of it; the demo always does.
    r = runHost({"render", kBrimtone, (dir / "sine.wav").string(), out.string()}, dir);
    EXPECT_EQ(r.out.find("Loudness"), std::string::npos) << r.out;
    r = runHost({"render", kBrimtone, out.string(), "--set", "Dry/Wet=0.5"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Loudness in:  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Loudness out: "), std::string::npos) << r.out;
}

TEST(Render, DemoWithPlot) {
    TempDir dir;
    const fs::path out = dir / "demo.wav";
    const fs::path plot = dir / "demo.svg";
    const RunResult r =
        runHost({"render", kBrimtone, out.string(), "--set", "Dry/Wet=0.5", "--plot", plot.string()}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const AudioFile demo = readAudio(out);
    EXPECT_EQ(demo.info.channels, 2);
    EXPECT_EQ(demo.info.samplerate, 48000);
    EXPECT_GE(demo.info.frames, 48000 * 3);  // a few seconds

    // Loud, quiet and silent passages: look at the input side through a
    // render at Dry/Wet 0, which passes audio through.
    const fs::path dry = dir / "dry.wav";
    ASSERT_EQ(runHost({"render", kBrimtone, dry.string(), "--format", "float"}, dir).status, 0);
    const AudioFile input = readAudio(dry);
    const std::size_t second = 48000;
    std::vector<double> peaks;
    for (std::size_t s = 0; s + second <= input.channels[0].size(); s += second / 2) {
        double peak = 0.0;
        for (std::size_t i = s; i < s + second / 2; ++i) peak = std::max(peak, std::fabs(input.channels[0][i]));
        peaks.push_back(peak);
    }
    const double loudest = *std::max_element(peaks.begin(), peaks.end());
    const double softest = *std::min_element(peaks.begin(), peaks.end());
    EXPECT_GT(loudest, 0.5);
    EXPECT_LT(softest, 1e-6);  // silence, apart from the plug-in's tiny substitutes
    EXPECT_TRUE(std::any_of(peaks.begin(), peaks.end(), [](double p) { return p > 0.01 && p < 0.1; }));

    const std::string svg = readText(plot);
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find(">Input<"), std::string::npos);
    EXPECT_NE(svg.find(">Output<"), std::string::npos);
    EXPECT_NE(svg.find("time (s)"), std::string::npos);
    EXPECT_NE(svg.find("<polygon"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Failures: one line on stderr, non-zero exit, nothing at OUT

struct BadCase {
    const char* name;
    std::vector<std::string> args;  // "{IN}", "{OUT}", "{DIR}" are replaced
    const char* message;            // expected part of the error line
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class RenderRejects : public ::testing::TestWithParam<BadCase> {};

TEST_P(RenderRejects, WithOneLineAndNoOutput) {
    const BadCase& c = GetParam();
    TempDir dir;
    const fs::path in = dir / "in.wav";
    writeAudio<float>(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {testSignal(1000, 0), testSignal(1000, 1)});
    std::ofstream(dir / "notes.txt") << "not audio at all\n";
    std::ofstream(dir / "fake.so") << "not a library\n";
    writeAudio<float>(dir / "three.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                      {testSignal(100, 0), testSignal(100, 1), testSignal(100, 2)});
    // Files cut short: a WAV of 29977 32-bit stereo frames cut to 60 bytes
    // (its 44-byte header and two frames), a FLAC stream cut in the middle.
    writeAudio<float>(dir / "long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, {testSignal(29977, 0), testSignal(29977, 1)});
    fs::copy_file(dir / "long.wav", dir / "cut.wav");
    fs::resize_file(dir / "cut.wav", 60);
    // The header alone, no frame at all; an AIFF file of 16-bit frames (its
    // sound chunk starts with 8 bytes before the samples) cut after its
    // header and after four frames.
    fs::copy_file(dir / "long.wav", dir / "header.wav");
    fs::resize_file(dir / "header.wav", 44);
    writeAudio<float>(dir / "long.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, {testSignal(29977, 0), testSignal(29977, 1)});
    fs::copy_file(dir / "long.aiff", dir / "header.aiff");
    fs::resize_file(dir / "header.aiff", 54);
    fs::copy_file(dir / "long.aiff", dir / "cut.aiff");
    fs::resize_file(dir / "cut.aiff", 70);
    fs::create_directory(dir / "folder.wav");
    writeAudio<float>(dir / "long.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, {testSignal(29977, 0), testSignal(29977, 1)});
    fs::copy_file(dir / "long.flac", dir / "cut.flac");
    fs::resize_file(dir / "cut.flac", fs::file_size(dir / "long.flac") / 2);
    // An earlier result under OUT must survive a failed render untouched.
    const fs::path out = dir / "out.wav";
    std::ofstream(out) << "previous result";
    const auto before = dir.entries();

    const auto fill = [&](std::string a) {
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{IN}", in.string()},
                                         {"{OUT}", out.string()},
                                         {"{DIR}", dir.dir.string()}}) {
            const auto at = a.find(key);
            if (at != std::string::npos) a.replace(at, key.size(), value);
        }
        return a;
    };
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(fill(a));
    const RunResult r = runHost(args, dir);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
    EXPECT_EQ(r.err.rfind("plughost: error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(fill(c.message)), std::string::npos) << r.err;
    EXPECT_EQ(readText(out), "previous result");
    EXPECT_EQ(dir.entries(), before) << "a temporary or partial file was left behind";
}

const std::string kNoEntry = broken("no_entry_point");
const std::string kNull = broken("null_instance");

INSTANTIATE_TEST_SUITE_P(
    BadInput, RenderRejects,
    ::testing::Values(
        // No command, or a word that names none: the commands listed.
        BadCase{"no_command", {}, "no command given: use info, render, validate, edit or bench (plughost --help"},
        BadCase{"option_without_command", {"--json"}, "no command given: use info, render, validate, edit or bench"},
        BadCase{"unknown_command", {"play", kBrimtone, "{IN}"},
                "unknown command 'play': use info, render, validate, edit or bench"},
        BadCase{"missing_plugin", {"render", "{DIR}/nowhere.so", "{IN}", "{OUT}"}, "cannot open plug-in"},
        BadCase{"unloadable_plugin", {"render", "{DIR}/fake.so", "{IN}", "{OUT}"}, "cannot load plug-in"},
        BadCase{"no_entry_point", {"render", kNoEntry, "{IN}", "{OUT}"}, "no VST 2.4 entry point"},
        BadCase{"null_instance", {"render", kNull, "{IN}", "{OUT}"}, "returned no instance"},
        BadCase{"no_outputs", {"render", broken("no_outputs"), "{IN}", "{OUT}"}, "has no outputs"},
        BadCase{"missing_input", {"render", kBrimtone, "{DIR}/absent.wav", "{OUT}"}, "cannot open input"},
        BadCase{"unreadable_input", {"render", kBrimtone, "{DIR}/notes.txt", "{OUT}"}, "cannot read input"},
        BadCase{"three_channels", {"render", kBrimtone, "{DIR}/three.wav", "{OUT}"}, "only mono and stereo"},
        BadCase{"wav_cut_short", {"render", kBrimtone, "{DIR}/cut.wav", "{OUT}"},
                "is cut short: its header promises 29977 frames, the file holds 2"},
        BadCase{"flac_cut_short", {"render", kBrimtone, "{DIR}/cut.flac", "{OUT}"},
                "is cut short: its header promises 29977 frames, the file holds "},
        BadCase{"wav_header_only", {"render", kBrimtone, "{DIR}/header.wav", "{OUT}"},
                "is cut short: its header promises 29977 frames, the file holds 0"},
        BadCase{"aiff_header_only", {"render", kBrimtone, "{DIR}/header.aiff", "{OUT}"},
                "is cut short: its header promises 29977 frames, the file holds 0"},
        BadCase{"aiff_cut_short", {"render", kBrimtone, "{DIR}/cut.aiff", "{OUT}"},
                "is cut short: its header promises 29977 frames, the file holds 4"},
        BadCase{"input_is_directory", {"render", kBrimtone, "{DIR}/folder.wav", "{OUT}"},
                "cannot read input '{DIR}/folder.wav': is a directory"},
        BadCase{"unknown_parameter", {"render", kBrimtone, "{IN}", "{OUT}", "--set", "Drive=0.5"},
                "unknown parameter 'Drive'"},
        BadCase{"parameter_index_too_high", {"render", kBrimtone, "{IN}", "{OUT}", "--set", "1=0.5"},
                "bad --set '1=0.5': parameter index 1 names no parameter; the plug-in has 1 parameter: 0 'Dry/Wet'"},
        BadCase{"parameter_index_far_too_high", {"render", kBrimtoneVst3, "{IN}", "{OUT}", "--set", "5=0.5"},
                "parameter index 5 names no parameter; the plug-in has 2 parameters: 0 'Dry/Wet', 1 'Gain'"},
        BadCase{"parameter_index_beyond_any", {"render", kBrimtone, "{IN}", "{OUT}", "--set", "99999999999=0.5"},
                "parameter index 99999999999 names no parameter"},
        BadCase{"set_the_vst3_meter", {"render", kBrimtoneVst3, "{IN}", "{OUT}", "--set", "Gain=0.9"},
                "bad --set 'Gain=0.9': parameter 'Gain' is an output the plug-in reports (read-only), not a setting"},
        BadCase{"set_the_clap_meter", {"render", kBrimtoneClap, "{IN}", "{OUT}", "--set", "1=0.9"},
                "parameter 'Gain' is an output the plug-in reports (read-only), not a setting"},
        BadCase{"automate_the_meter", {"render", kBrimtoneVst3, "{IN}", "{OUT}", "--automate", "512:Gain=0.9"},
                "bad --automate 'Gain=0.9': parameter 'Gain' is an output"},
        BadCase{"value_not_a_number", {"render", kBrimtone, "{IN}", "{OUT}", "--set", "Dry/Wet=half"},
                "not a number"},
        BadCase{"value_out_of_range", {"render", kBrimtone, "{IN}", "{OUT}", "--set", "Dry/Wet=1.5"},
                "from 0 to 1"},
        BadCase{"set_without_value", {"render", kBrimtone, "{IN}", "{OUT}", "--set", "Dry/Wet"},
                "NAME_OR_INDEX=VALUE"},
        BadCase{"block_zero", {"render", kBrimtone, "{IN}", "{OUT}", "--block", "0"}, "bad block size 0"},
        BadCase{"block_negative", {"render", kBrimtone, "{IN}", "{OUT}", "--block", "-3"}, "bad block size -3"},
        BadCase{"block_huge", {"render", kBrimtone, "{IN}", "{OUT}", "--block", "1000000"}, "bad block size"},
        BadCase{"block_not_a_number", {"render", kBrimtone, "{IN}", "{OUT}", "--block", "many"}, "--block"},
        BadCase{"bad_precision", {"render", kBrimtone, "{IN}", "{OUT}", "--precision", "16"}, "bad precision 16"},
        BadCase{"bad_format", {"render", kBrimtone, "{IN}", "{OUT}", "--format", "mp3"}, "bad --format"},
        BadCase{"output_is_directory", {"render", kBrimtone, "{IN}", "{DIR}"}, "is a directory"},
        BadCase{"meter_of_vst2", {"render", kBrimtone, "{IN}", "{OUT}", "--meter", "{DIR}/meter.csv"},
                "(VST 2.4) reports no gain meter for --meter: VST 2.4 has no output parameters"}),
    [](const ::testing::TestParamInfo<BadCase>& p) { return std::string(p.param.name); });

TEST(Render, FailureInUnwritableDirectoryLeavesNothing) {
    TempDir dir;
    const fs::path in = dir / "in.wav";
    writeAudio<float>(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {testSignal(100, 0)});
    const RunResult r = runHost({"render", kBrimtone, in.string(), (dir / "missing" / "out.wav").string()}, dir);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("cannot write output"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(Render, RejectsAPrecisionThePluginLacks) {
    // ZamVerb processes in 32-bit only.
    const std::string zamVerb = "/usr/lib/vst/ZamVerb-vst.so";
    if (!fs::exists(zamVerb)) GTEST_SKIP() << zamVerb << " is not installed";
    TempDir dir;
    const fs::path in = dir / "in.wav";
    writeAudio<float>(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {testSignal(100, 0)});
    const RunResult r = runHost({"render", zamVerb, in.string(), (dir / "out.wav").string(), "--precision", "64"}, dir);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("does not offer 64-bit processing"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

// ---------------------------------------------------------------------------
// info

TEST(Info, JsonDescribesBrimtone) {
    TempDir dir;
    const RunResult r = runHost({"info", kBrimtone, "--json", "--can-do", "x2in2out", "--can-do", "X2in2out"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json info = nlohmann::json::parse(r.out);
    EXPECT_EQ(info["name"], "Brimtone");
    EXPECT_EQ(info["vendor"], "marrowlynx");
    EXPECT_EQ(info["product"], "marrowlynx Brimtone");
    EXPECT_EQ(info["vendorVersion"], 1000);
    EXPECT_EQ(info["vstVersion"], 2400);
    EXPECT_EQ(info["category"]["code"], 1);
    EXPECT_EQ(info["category"]["name"], "effect");
    EXPECT_EQ(info["uniqueId"], "brmt");
    EXPECT_EQ(info["uniqueIdValue"], 0x62726d74);
    EXPECT_EQ(info["inputs"], 2);
    EXPECT_EQ(info["outputs"], 2);
    EXPECT_EQ(info["flags"]["value"], 0x1030);
    EXPECT_EQ(info["flags"]["names"],
              nlohmann::json::array({"canReplacing", "programChunks", "canDoubleReplacing"}));
    EXPECT_EQ(info["latency"], 0);
    EXPECT_EQ(info["numPrograms"], 0);
    EXPECT_EQ(info["programName"], "Default");
    ASSERT_EQ(info["parameters"].size(), 1u);
    EXPECT_EQ(info["parameters"][0]["name"], "Dry/Wet");
    EXPECT_EQ(info["parameters"][0]["label"], "");
    EXPECT_EQ(info["parameters"][0]["display"], "0.000000");
    EXPECT_EQ(info["parameters"][0]["value"], 0.0);
    EXPECT_EQ(info["canDo"]["plugAsChannelInsert"], "yes");
    EXPECT_EQ(info["canDo"]["plugAsSend"], "yes");
    EXPECT_EQ(info["canDo"]["x2in2out"], "yes");
    EXPECT_EQ(info["canDo"]["X2in2out"], "no");
    EXPECT_EQ(info["canDo"]["receiveVstTimeInfo"], "no");
    EXPECT_EQ(info["canDo"]["2in2out"], "no");
}

TEST(Info, JsonReportsWhatAnotherPluginSays) {
    TempDir dir;
    const RunResult r = runHost({"info", broken("none"), "--json"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json info = nlohmann::json::parse(r.out);
    EXPECT_EQ(info["name"], "BrokenGain");
    EXPECT_EQ(info["uniqueId"], "brkn");
    EXPECT_EQ(info["parameters"][0]["name"], "Gain");
    EXPECT_FLOAT_EQ(info["parameters"][0]["value"].get<float>(), 0.3f);
    EXPECT_EQ(info["canDo"]["plugAsSend"], "don't know");
}

TEST(Info, TextNamesTheEffect) {
    TempDir dir;
    const RunResult r = runHost({"info", kBrimtone}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("'brmt'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Dry/Wet"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------
// validate

TEST(Validate, PassesBrimtone) {
    TempDir dir;
    const RunResult r = runHost({"validate", kBrimtone}, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("SKIP"), std::string::npos) << r.out;
}

TEST(Validate, PassesTheFaultlessTestPlugin) {
    TempDir dir;
    const RunResult r = runHost({"validate", broken("none")}, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Plug-ins from other vendors, as Debian ships them.
class ValidateOtherVendors : public ::testing::TestWithParam<const char*> {};

TEST_P(ValidateOtherVendors, Passes) {
    const std::string path = GetParam();
    if (!fs::exists(path)) GTEST_SKIP() << path << " is not installed";
    TempDir dir;
    const RunResult r = runHost({"validate", path}, dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Debian, ValidateOtherVendors,
                         ::testing::Values("/usr/lib/vst/ZamCompX2-vst.so", "/usr/lib/vst/ZamDelay-vst.so",
                                           "/usr/lib/vst/MVerb-vst.so", "/usr/lib/vst/PingPongPan-vst.so"));

struct FaultCase {
    const char* fault;
    const char* check;  // the check that must fail
    const char* reason; // part of its explanation
    // Another explanation the same fault may give (a race's outcome is
    // whatever the threads' timing makes of it), or null.
    const char* otherReason = nullptr;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.fault; }

class ValidateCatches : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ValidateCatches, TheFault) {
    const FaultCase& c = GetParam();
    TempDir dir;
    const RunResult r = runHost({"validate", broken(c.fault), "--timeout", "60"}, dir);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string line = std::string("FAIL  ") + c.check + ": ";
    const auto at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string detail = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_TRUE(detail.find(c.reason) != std::string::npos ||
                (c.otherReason != nullptr && detail.find(c.otherReason) != std::string::npos))
        << detail;
    EXPECT_NE(r.out.find("FAILED:"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    BrokenPlugins, ValidateCatches,
    ::testing::Values(
        FaultCase{"null_instance", "open and close many instances", "instance 1 of 100"},
        FaultCase{"instance_pool", "open and close many instances", "returned no instance"},
        FaultCase{"partial_block", "32-bit processing at every block size and sample rate", "was never written"},
        FaultCase{"high_rate_nan", "64-bit processing at every block size and sample rate", "176400 Hz"},
        FaultCase{"nan_on_silence", "32-bit processing at every block size and sample rate", "is NaN"},
        FaultCase{"subnormal_tail", "32-bit processing at every block size and sample rate", "is subnormal"},
        FaultCase{"in_place", "in place equals out of place", "differs from out-of-place output"},
        FaultCase{"state_ignored", "state save and restore", "differs"},
        // The audio thread reads the delay line the parameter thread frees:
        // it crashes, or what it reads there comes out bearing the mark the
        // validator puts in output it has not yet seen written.
        FaultCase{"parameter_race", "parameters changed from another thread during processing", "crashed",
                  "was never written while parameters changed from another thread"},
        FaultCase{"audio_allocation", "no allocation on the audio thread", "allocations"},
        FaultCase{"audio_host_call", "no host call on the audio thread", "opcode 42"},
        FaultCase{"close_leak", "effClose releases what the instance holds", "bytes stay allocated"}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.fault); });

TEST(Validate, UnloadablePluginIsAnErrorNotAReport) {
    TempDir dir;
    const RunResult r = runHost({"validate", broken("no_entry_point")}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no VST 2.4 entry point"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// bench

TEST(Bench, ReportsEveryPluginSideBySide) {
    TempDir dir;
    const RunResult r = runHost({"bench", kBrimtone, broken("none"), "--rounds", "50", "--block", "256"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    int rows = 0;
    while (std::getline(lines, line)) {
        const bool brimtone = line.find("Brimtone ") == 0;
        const bool gain = line.find("BrokenGain ") == 0;
        if (!brimtone && !gain) continue;
        ++rows;
        // Name, nanoseconds per frame, real-time factor, library path.
        std::istringstream fields(line.substr(24));
        double nsPerFrame = 0.0;
        double realTime = 0.0;
        fields >> nsPerFrame >> realTime;
        EXPECT_GT(nsPerFrame, 0.0) << line;
        std::string library;
        fields >> library;
        EXPECT_EQ(library, brimtone ? kBrimtone : broken("none")) << line;
        // The two columns describe the same time: a frame at 48 kHz lasts
        // 1e9 / 48000 ns. Both are printed rounded (3 decimals, integer).
        const double frameNs = 1e9 / 48000.0;
        EXPECT_GE(realTime, frameNs / (nsPerFrame + 0.0005) - 0.5) << line;
        EXPECT_LE(realTime, frameNs / (nsPerFrame - 0.0005) + 0.5) << line;
    }
    EXPECT_EQ(rows, 2) << r.out;
}

TEST(Bench, RejectsABadBlockSize) {
    TempDir dir;
    const RunResult r = runHost({"bench", kBrimtone, "--block", "0"}, dir);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("bad block size"), std::string::npos) << r.err;
}

}  // namespace
