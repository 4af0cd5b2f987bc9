// The gain meter of the plug-in core: per channel and for both, after every
// host block, against the reference renderer's block gains; and its stated
// readings in each case (Dry/Wet 0, silence, infinities, NaNs, before the
// first block, Brimtone Steady's latency), and its reading from another
// thread while blocks are processed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core/plugin_core.h"
#include "meter_expectation.h"

namespace brimtone {
namespace {

using test::meter::Reading;

constexpr double kToleranceDb = 1e-4;

struct MeterCase {
    const PluginIdentity* plugin;
    std::int32_t block;
    bool doublePrecision;
};

void PrintTo(const MeterCase& c, std::ostream* out) {
    *out << c.plugin->name << ", " << c.block << "-frame blocks, " << (c.doublePrecision ? 64 : 32) << "-bit";
}

std::string caseName(const testing::TestParamInfo<MeterCase>& info) {
    return std::string(info.param.plugin->fixedBlock != 0 ? "Steady" : "Brimtone") + "_" +
           std::to_string(info.param.block) + (info.param.doublePrecision ? "_64" : "_32");
}

// The test signal's host blocks through one core, in the case's precision.
class BlockRun {
public:
    BlockRun(const MeterCase& c, const test::meter::Signal& signal)
        : wide(c.doublePrecision), in(signal), outL(in.left.size()), outR(in.right.size()),
          wideL(in.left.begin(), in.left.end()), wideR(in.right.begin(), in.right.end()),
          wideOutL(in.left.size()), wideOutR(in.right.size()) {}

    // Host block i of `blocks`, at its Dry/Wet value.
    void process(PluginCore& core, const test::meter::Schedule& blocks, std::size_t i) {
        const auto at = static_cast<std::size_t>(blocks.starts[i]);
        core.setDryWet(blocks.dryWet[i]);
        if (wide) {
            core.process(&wideL[at], &wideR[at], &wideOutL[at], &wideOutR[at], blocks.lengths[i]);
        } else {
            core.process(&in.left[at], &in.right[at], &outL[at], &outR[at], blocks.lengths[i]);
        }
    }

private:
    bool wide;
    const test::meter::Signal& in;
    std::vector<float> outL, outR;
    std::vector<double> wideL, wideR, wideOutL, wideOutR;
};

class CoreMeter : public testing::TestWithParam<MeterCase> {};

TEST_P(CoreMeter, FollowsTheReferenceBlockGains) {
    const MeterCase& c = GetParam();
    const test::meter::Signal in = test::meter::testSignal();
    const test::meter::Schedule blocks = test::meter::schedule(in.frames(), c.block);
    const std::vector<Reading> expected = test::meter::expectedReadings(in, blocks, c.plugin->fixedBlock != 0);
    PluginCore core(*c.plugin);
    EXPECT_EQ(core.gainMeter().left, 0.0f);
    EXPECT_EQ(core.gainMeter().right, 0.0f);
    BlockRun run(c, in);
    for (std::size_t i = 0; i < blocks.starts.size(); ++i) {
        run.process(core, blocks, i);
        const GainReading got = core.gainMeter();
        SCOPED_TRACE("block " + std::to_string(i) + " at frame " + std::to_string(blocks.starts[i]));
        EXPECT_NEAR(got.left, expected[i].left, kToleranceDb);
        EXPECT_NEAR(got.right, expected[i].right, kToleranceDb);
        EXPECT_NEAR(got.both(), expected[i].both(), kToleranceDb);
    }
    // Starting over reads as before the first block.
    core.reset();
    EXPECT_EQ(core.gainMeter().left, 0.0f);
    EXPECT_EQ(core.gainMeter().right, 0.0f);
}

// A format that shows no meter turns its publishing off: the meter then
// reads 0 dB, and once it is turned on again the next block reads as though
// it had been on all along (Brimtone Steady still knows which fixed block it
// plays out).
TEST_P(CoreMeter, PublishingTurnedOffAndOnAgain) {
    const MeterCase& c = GetParam();
    const test::meter::Signal in = test::meter::testSignal();
    const test::meter::Schedule blocks = test::meter::schedule(in.frames(), c.block);
    const std::vector<Reading> expected = test::meter::expectedReadings(in, blocks, c.plugin->fixedBlock != 0);
    // Off for a quarter of the blocks, from the first one after a quarter
    // of the way that follows a block the meter reads away from 0 dB.
    std::size_t offFrom = blocks.starts.size() / 4;
    while (offFrom < blocks.starts.size() && expected[offFrom - 1].both() == 0.0) {
        ++offFrom;
    }
    const std::size_t onFrom = offFrom + std::max<std::size_t>(2, blocks.starts.size() / 4);
    ASSERT_LT(onFrom, blocks.starts.size());
    PluginCore core(*c.plugin);
    BlockRun run(c, in);
    for (std::size_t i = 0; i < blocks.starts.size(); ++i) {
        const bool off = i >= offFrom && i < onFrom;
        SCOPED_TRACE("block " + std::to_string(i) + (off ? ", meter off" : ""));
        if (i == offFrom) {
            ASSERT_NE(core.gainMeter().both(), 0.0f) << "the meter has not moved: turning it off would show nothing";
        }
        // Hosts may say it before every block; only a change starts over.
        core.setGainMeterPublished(!off);
        if (i == offFrom || i == onFrom) {
            EXPECT_EQ(core.gainMeter().left, 0.0f);
            EXPECT_EQ(core.gainMeter().right, 0.0f);
        }
        run.process(core, blocks, i);
        core.setGainMeterPublished(!off);
        const GainReading got = core.gainMeter();
        EXPECT_NEAR(got.left, off ? 0.0 : expected[i].left, kToleranceDb);
        EXPECT_NEAR(got.right, off ? 0.0 : expected[i].right, kToleranceDb);
    }
}

std::vector<MeterCase> meterCases() {
    std::vector<MeterCase> cases;
    for (const PluginIdentity* plugin : kAllPlugins) {
        for (const std::int32_t block : {64, 512, 1000}) {
            for (const bool wide : {false, true}) {
                cases.push_back({plugin, block, wide});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Blocks, CoreMeter, testing::ValuesIn(meterCases()), caseName);

// One block of `n` frames of `value` on the left and `rightValue` on the
// right, at `dryWet`, through a fresh Brimtone; the meter after it.
GainReading afterBlock(float dryWet, float value, float rightValue, std::int32_t n = 64) {
    PluginCore core(kBrimtone);
    core.setDryWet(dryWet);
    std::vector<float> l(static_cast<std::size_t>(n), value), r(static_cast<std::size_t>(n), rightValue);
    core.process(l.data(), r.data(), l.data(), r.data(), n);
    return core.gainMeter();
}

TEST(CoreMeterRule, ReadsEachStatedCase) {
    const double db = 20.0 * std::log10(7.125);  // 0.875 * 8 + 0.125: at most 1 / dry at Dry/Wet 0.5
    struct Case {
        const char* what;
        float dryWet, left, right;
        double expectLeft, expectRight;
    };
    const Case cases[] = {
        {"Dry/Wet 0 reads 0 dB whatever the level", 0.0f, 0.3f, 5.0f, 0.0, 0.0},
        {"Dry/Wet 0 on silence", 0.0f, 0.0f, 1e-30f, 0.0, 0.0},
        {"silence at 0.5: the noise is raised by the largest gain", 0.5f, 0.0f, 0.0f, db, db},
        {"near-silence at 0.5, as silence", 0.5f, 1e-25f, -1e-30f, db, db},
        {"silence at 1: nothing passes, the floor", 1.0f, 0.0f, 0.0f, -96.0, -96.0},
        {"near-silence at 1: the gain that drives it to full scale, clamped", 1.0f, 1e-25f, 1e-25f, 96.0, 96.0},
        {"a full-scale block at 1 is left as it is", 1.0f, 1.0f, -1.0f, 0.0, 0.0},
        {"a clipping block at 1 is brought down to full scale", 1.0f, 4.0f, 0.5f, 20.0 * std::log10(0.25),
         20.0 * std::log10(2.0)},
        {"an infinite block at 0.5 keeps its dry share only", 0.5f, INFINITY, -INFINITY, 20.0 * std::log10(0.125),
         20.0 * std::log10(0.125)},
        {"an infinite block at 1: the floor", 1.0f, INFINITY, 0.25f, -96.0, 20.0 * std::log10(4.0)},
        {"a NaN block counts as silence", 0.5f, NAN, 0.5f, db, 20.0 * std::log10(0.875 * 2.0 + 0.125)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GainReading got = afterBlock(c.dryWet, c.left, c.right);
        EXPECT_NEAR(got.left, c.expectLeft, kToleranceDb);
        EXPECT_NEAR(got.right, c.expectRight, kToleranceDb);
    }
    // "Both" is the larger change, the left one on a tie.
    EXPECT_EQ((GainReading{-3.0f, 2.0f}).both(), -3.0f);
    EXPECT_EQ((GainReading{1.0f, -2.0f}).both(), -2.0f);
    EXPECT_EQ((GainReading{-2.0f, 2.0f}).both(), -2.0f);
    // A block of no frames renders nothing and changes nothing.
    PluginCore core(kBrimtone);
    core.setDryWet(1.0f);
    float x = 0.5f, y = 0.5f;
    core.process(&x, &y, &x, &y, 1);
    const GainReading before = core.gainMeter();
    core.process(&x, &y, &x, &y, 0);
    EXPECT_EQ(core.gainMeter().left, before.left);
    EXPECT_EQ(core.gainMeter().right, before.right);
}

// What the formats report for both channels, worked out from the gains with
// one channel's dB in most cases, is the value both() picks from the two:
// across many blocks of levels on either side of unity, exact ties across
// unity (a gain of 2 against one of 1/2), the clamps, silence and NaN.
TEST(CoreMeterRule, BothChannelsValueAsTheFormatsReportIt) {
    const float levels[] = {0.5f, 2.0f, 0.25f, 0.125f, 1.0f, 0.9f, 1e-3f, 3e-5f, 1e-25f, 0.0f, 4.0f, 1e-6f,
                            0.0123f, NAN, INFINITY, 0.7071f, 0.333f, 1.0001f, 0.9999f};
    const float dryWets[] = {1.0f, 0.5f, 0.0f, 0.9f, 0.99f, 0.3f};
    int checked = 0;
    for (const float dryWet : dryWets) {
        PluginCore core(kBrimtone);
        core.setDryWet(dryWet);
        for (const float l : levels) {
            for (const float r : levels) {
                std::vector<float> left(16, l), right(16, r);
                core.process(left.data(), right.data(), left.data(), right.data(), 16);
                const GainReading reading = core.gainMeter();
                EXPECT_EQ(core.gainMeterBoth(), reading.both())
                    << "levels " << l << ", " << r << " at " << dryWet << ": " << reading.left << ", " << reading.right;
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 6 * 19 * 19);
}

TEST(CoreMeterRule, SteadyReadsZeroWhileItsLatencyPlays) {
    PluginCore core(kBrimtoneSteady);
    core.setDryWet(1.0f);
    std::vector<float> l(600, 0.25f), r(600, 0.25f);
    // 511 frames: nothing rendered; 512: the first block rendered, but the
    // frames played are the latency's silence.
    core.process(l.data(), r.data(), l.data(), r.data(), 511);
    EXPECT_EQ(core.gainMeter().left, 0.0f);
    core.process(l.data(), r.data(), l.data(), r.data(), 1);
    EXPECT_EQ(core.gainMeter().left, 0.0f);
    // The next frame is the first block's output, raised four times.
    core.process(l.data(), r.data(), l.data(), r.data(), 1);
    EXPECT_NEAR(core.gainMeter().left, 20.0 * std::log10(4.0), kToleranceDb);
    EXPECT_NEAR(core.gainMeter().right, 20.0 * std::log10(4.0), kToleranceDb);
}

TEST(CoreMeterRule, DisplayTextAndScale) {
    EXPECT_STREQ(meterText(17.06).data(), "+17.1");
    EXPECT_STREQ(meterText(-96.0).data(), "-96.0");
    EXPECT_STREQ(meterText(0.04).data(), "0.0");
    EXPECT_STREQ(meterText(-0.04).data(), "0.0");
    EXPECT_STREQ(meterText(200.0).data(), "+96.0");
    EXPECT_STREQ(meterText(NAN).data(), "-96.0");
    EXPECT_EQ(meterToNormalized(0.0), 0.5);
    EXPECT_EQ(meterToNormalized(-96.0), 0.0);
    EXPECT_EQ(meterToNormalized(500.0), 1.0);
    EXPECT_EQ(meterFromNormalized(0.75), 48.0);
    EXPECT_EQ(meterDb(0.0f), -96.0f);
    EXPECT_EQ(meterDb(NAN), -96.0f);
    EXPECT_EQ(meterDb(1.0f), 0.0f);
    EXPECT_EQ(meterDb(INFINITY), 96.0f);
    EXPECT_EQ(meterDb(1e-40f), -96.0f);  // subnormal
    EXPECT_EQ(meterDb(0.5f), static_cast<float>(-6.0205999132796239));  // whole octaves exactly
    EXPECT_EQ(meterDb(-4.0f), static_cast<float>(2.0 * 6.0205999132796239));
    // Every octave and the mantissas between, against the C library: the
    // table's straight lines stay within 2e-5 dB, far below the display's
    // tenth.
    for (float g = 1.6e-5f; g < 6.3e4f; g *= 1.0137f) {  // inside -96..+96 dB
        for (const float v : {g, -g}) {
            EXPECT_NEAR(meterDb(v), 20.0 * std::log10(static_cast<double>(g)), 2e-5) << v;
        }
    }
}

// A reader on another thread sees each block's two channels together: with
// the same audio on both, it never reads two different values.
TEST(CoreMeterRule, ReaderNeverMixesTwoBlocks) {
    PluginCore core(kBrimtone);
    core.setDryWet(0.9f);
    std::atomic<bool> done{false};
    std::atomic<long> mixed{0};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            const GainReading r = core.gainMeter();
            if (r.left != r.right) {
                mixed.fetch_add(1);
            }
            reads.fetch_add(1);
        }
    });
    while (reads.load() == 0) {
        std::this_thread::yield();
    }
    std::vector<float> block(32);
    for (int i = 0; i < 20000 || reads.load() < 1000; ++i) {
        const float level = 0.001f * static_cast<float>(1 + i % 900);
        std::fill(block.begin(), block.end(), level);
        core.process(block.data(), block.data(), block.data(), block.data(), 32);
    }
    done.store(true);
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace brimtone
