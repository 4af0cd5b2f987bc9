// plughost render --meter and the gain lane of --plot: the CSV's gain
// column, for every format that reports a meter (VST3, CLAP, LV2), against
// the reference renderer's block gains (tests/meter/meter_expectation.h),
// with Dry/Wet automated at every block, host blocks of 64, 512 and 1000
// frames, Brimtone and Brimtone Steady, files at 44.1, 48, 96 and 192 kHz
// (LV2's port holds the last report, about 60 a second of the file's rate);
// its peak columns against the output file; its frames against the blocks
// plughost runs, latency lined up.
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_util.h"
#include "meter_expectation.h"

namespace {

using namespace brimtone::test;
namespace meter = brimtone::test::meter;

constexpr double kToleranceDb = 1e-4;
constexpr std::int32_t kLatency = 512;  // Brimtone Steady's

struct MeterCase {
    const char* format;
    bool steady;
    std::int32_t block;
    int rate;
};

void PrintTo(const MeterCase& c, std::ostream* out) {
    *out << c.format << ", " << (c.steady ? "Brimtone Steady" : "Brimtone") << ", " << c.block << "-frame blocks, "
         << c.rate << " Hz";
}

std::string location(const MeterCase& c) {
    const std::string format = c.format;
    if (format == "VST3") return c.steady ? BRIMTONE_STEADY_VST3_BUNDLE : BRIMTONE_VST3_BUNDLE;
    if (format == "CLAP") {
        return std::string(BRIMTONE_CLAP_PATH) + (c.steady ? "#com.marrowlynx.brimtone-steady" : "#com.marrowlynx.brimtone");
    }
    return std::string(BRIMTONE_LV2_BUNDLE) +
           (c.steady ? "#https://marrowlynx.com/plugins/brimtone-steady" : "#https://marrowlynx.com/plugins/brimtone");
}

struct Row {
    std::int64_t frame = 0;
    std::int64_t frames = 0;
    std::string gain, left, right, peakLeft, peakRight;
};

std::vector<Row> readCsv(const fs::path& path, std::string& header) {
    std::istringstream text(readText(path));
    std::getline(text, header);
    std::vector<Row> rows;
    for (std::string line; std::getline(text, line);) {
        std::vector<std::string> cells;
        std::stringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
        if (!line.empty() && line.back() == ',') cells.emplace_back();
        EXPECT_EQ(cells.size(), 7u) << line;
        if (cells.size() != 7) continue;
        rows.push_back({std::atoll(cells[0].c_str()), std::atoll(cells[1].c_str()), cells[2], cells[3], cells[4],
                        cells[5], cells[6]});
    }
    return rows;
}

class RenderMeter : public ::testing::TestWithParam<MeterCase> {};

TEST_P(RenderMeter, ReadsTheReferenceBlockGains) {
    const MeterCase& c = GetParam();
    TempDir dir;
    // As many 60ths of a second at every rate.
    meter::Signal in = meter::testSignal(8000 * c.rate / 48000);
    const std::int32_t inputFrames = in.frames();
    // The signal as the file holds it, NaN and infinities included.
    const auto held = writeAudio<float>(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                        {std::vector<double>(in.left.begin(), in.left.end()),
                                         std::vector<double>(in.right.begin(), in.right.end())},
                                        c.rate);
    in.left = held[0];
    in.right = held[1];

    // The blocks plughost runs: the input's, and for Brimtone Steady the
    // latency's silence after it, at the last Dry/Wet; a value per input
    // block, given as --automate.
    meter::Schedule blocks = meter::schedule(inputFrames, c.block);
    std::vector<std::string> args = {"render", location(c), (dir / "in.wav").string(), (dir / "out.wav").string(),
                                     "--block", std::to_string(c.block), "--meter", (dir / "meter.csv").string()};
    for (std::size_t i = 0; i < blocks.starts.size(); ++i) {
        std::ostringstream value;
        value << blocks.dryWet[i];
        args.push_back("--automate");
        args.push_back(std::to_string(blocks.starts[i]) + ":Dry/Wet=" + value.str());
    }
    const std::int32_t latency = c.steady ? kLatency : 0;
    for (std::int32_t at = inputFrames; at < inputFrames + latency; at += c.block) {
        blocks.starts.push_back(at);
        blocks.lengths.push_back(std::min(c.block, inputFrames + latency - at));
        blocks.dryWet.push_back(blocks.dryWet.back());
    }
    in.left.resize(static_cast<std::size_t>(inputFrames + latency), 0.0f);
    in.right.resize(static_cast<std::size_t>(inputFrames + latency), 0.0f);
    const std::vector<meter::Reading> expected = meter::expectedReadings(in, blocks, c.steady);

    const RunResult r = runHost(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Wrote " + (dir / "meter.csv").string()), std::string::npos) << r.out;
    std::string header;
    const std::vector<Row> rows = readCsv(dir / "meter.csv", header);
    EXPECT_EQ(header, "frame,frames,gain_db,gain_left_db,gain_right_db,peak_left,peak_right");
    const AudioFile out = readAudio(dir / "out.wav");
    ASSERT_EQ(out.channels.size(), 2u);
    ASSERT_EQ(out.info.frames, inputFrames);

    // A row for every block whose output reached the file, at the output
    // frame it starts at: Brimtone Steady's first 512 frames are dropped.
    // An LV2 host reads the meter's port, which holds the last report
    // (about 60 a second); the others read the meter after every call.
    const bool paced = std::string(c.format) == "LV2";
    const std::vector<std::size_t> reported = meter::lastReports(blocks, c.rate);
    std::size_t row = 0;
    int moving = 0;
    int nanPeaks = 0;
    for (std::size_t i = 0; i < blocks.starts.size(); ++i) {
        const std::int64_t end = blocks.starts[i] + blocks.lengths[i];
        const std::size_t shown = paced ? reported[i] : i;
        if (end <= latency) continue;
        ASSERT_LT(row, rows.size()) << "no row for block " << i;
        const Row& got = rows[row++];
        const std::int64_t first = std::max<std::int64_t>(blocks.starts[i], latency) - latency;
        EXPECT_EQ(got.frame, first) << "block " << i;
        EXPECT_EQ(got.frames, end - latency - first) << "block " << i;
        EXPECT_NEAR(std::strtod(got.gain.c_str(), nullptr), expected[shown].both(), kToleranceDb)
            << "block " << i << " at frame " << blocks.starts[i];
        // A format reports one value for both channels.
        EXPECT_EQ(got.left, "");
        EXPECT_EQ(got.right, "");
        // The peak: the largest magnitude, or "nan" where a sample is NaN
        // (Brimtone lets a NaN of the input through).
        for (std::size_t ch = 0; ch < 2; ++ch) {
            double peak = 0.0;
            bool nan = false;
            for (std::int64_t k = got.frame; k < got.frame + got.frames && k < out.info.frames; ++k) {
                const double v = out.channels[ch][static_cast<std::size_t>(k)];
                nan = nan || std::isnan(v);
                peak = std::max(peak, std::fabs(v));
            }
            const std::string& text = ch == 0 ? got.peakLeft : got.peakRight;
            if (nan) {
                EXPECT_EQ(text, "nan") << "block " << i << ", channel " << ch;
                ++nanPeaks;
            } else {
                EXPECT_EQ(static_cast<float>(std::strtod(text.c_str(), nullptr)), static_cast<float>(peak))
                    << "block " << i << ", channel " << ch << ": " << text;
            }
        }
        moving += i > 0 && std::fabs(expected[i].both() - expected[i - 1].both()) > 1.0 ? 1 : 0;
    }
    EXPECT_EQ(row, rows.size()) << "rows beyond the blocks run";
    // The rows cover the output, each frame once.
    EXPECT_EQ(rows.empty() ? 0 : rows.back().frame + rows.back().frames, inputFrames);
    EXPECT_GE(moving, 4);  // the meter moves about, or the run proves little
    EXPECT_GE(nanPeaks, 2);   // at least the blocks of the input's two NaN samples
}

std::vector<MeterCase> meterCases() {
    std::vector<MeterCase> cases;
    for (const char* format : {"VST3", "CLAP", "LV2"}) {
        for (const bool steady : {false, true}) {
            for (const std::int32_t block : {64, 512, 1000}) {
                for (const int rate : {48000, 44100, 96000, 192000}) cases.push_back({format, steady, block, rate});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, RenderMeter, ::testing::ValuesIn(meterCases()),
                         [](const ::testing::TestParamInfo<MeterCase>& p) {
                             return std::string(p.param.format) + (p.param.steady ? "_Steady_" : "_Brimtone_") +
                                    std::to_string(p.param.block) + "_" + std::to_string(p.param.rate);
                         });

// A mono file goes through Brimtone's mono layout: one peak column, the
// right one empty, and the rows still tile the output.
TEST(RenderMeterMono, OnePeakColumn) {
    TempDir dir;
    const auto held = writeAudio<float>(dir / "mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, {testSignal(3000, 0)});
    const RunResult r = runHost({"render", BRIMTONE_VST3_BUNDLE, (dir / "mono.wav").string(), (dir / "out.wav").string(),
                                 "--block", "700", "--meter", (dir / "meter.csv").string()},
                                dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const AudioFile out = readAudio(dir / "out.wav");
    ASSERT_EQ(out.channels.size(), 1u);
    std::string header;
    const std::vector<Row> rows = readCsv(dir / "meter.csv", header);
    ASSERT_EQ(rows.size(), 5u);  // 4 x 700 + 200
    std::int64_t next = 0;
    for (const Row& row : rows) {
        EXPECT_EQ(row.frame, next);
        next += row.frames;
        double peak = 0.0;
        for (std::int64_t k = row.frame; k < row.frame + row.frames; ++k) {
            peak = std::max(peak, std::fabs(out.channels[0][static_cast<std::size_t>(k)]));
        }
        EXPECT_EQ(static_cast<float>(std::strtod(row.peakLeft.c_str(), nullptr)), static_cast<float>(peak));
        EXPECT_EQ(row.peakRight, "");
        EXPECT_FALSE(row.gain.empty());
    }
    EXPECT_EQ(next, 3000);
    EXPECT_EQ(held[0].size(), 3000u);
}

// The plot gains a lane of the meter under the waveforms where the plug-in
// reports one, on the smallest of its scales (6, 12, 24, 48 or 96 dB) that
// holds every reading the CSV gives; it stays as it was where the plug-in
// reports none (VST 2.4).
TEST(RenderMeterPlot, GainLaneWhereThePluginHasAMeter) {
    TempDir dir;
    const fs::path plot = dir / "plot.svg";
    const fs::path csv = dir / "meter.csv";
    RunResult r = runHost({"render", BRIMTONE_CLAP_PATH, (dir / "demo.wav").string(), "--set", "Dry/Wet=0.7",
                           "--plot", plot.string(), "--meter", csv.string()},
                          dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string header;
    double loudest = 0.0;
    for (const Row& row : readCsv(csv, header)) loudest = std::max(loudest, std::fabs(std::strtod(row.gain.c_str(), nullptr)));
    int range = 96;
    for (const int scale : {48, 24, 12, 6}) range = loudest <= scale ? scale : range;
    std::string svg = readText(plot);
    const auto lane = svg.find(">Gain (dB)<");
    ASSERT_NE(lane, std::string::npos);
    EXPECT_GT(lane, svg.find(">Output<"));
    EXPECT_NE(svg.find(">+" + std::to_string(range) + " dB<"), std::string::npos) << "loudest reading " << loudest;
    EXPECT_NE(svg.find(">-" + std::to_string(range) + " dB<"), std::string::npos);
    EXPECT_NE(svg.find("'#4a8a3a' stroke='#4a8a3a'"), std::string::npos);  // the lane's polygon
    EXPECT_EQ(svg.find("nan"), std::string::npos);

    r = runHost({"render", BRIMTONE_PLUGIN_PATH, (dir / "demo.wav").string(), "--plot", plot.string()}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    svg = readText(plot);
    EXPECT_NE(svg.find(">Output<"), std::string::npos);
    EXPECT_EQ(svg.find("Gain (dB)"), std::string::npos);
    EXPECT_EQ(svg.find(" dB<"), std::string::npos);
}

}  // namespace
