// The LV2 module driven through its descriptor, exactly as a host does, and
// compared bit for bit with the VST 2.4 module's 32-bit render of the same
// samples, "Dry/Wet" values and blocks. Both modules are loaded with dlopen.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "lv2_host.h"

namespace brimtone::test {
namespace {

const Lv2Module& lv2() {
    static const Lv2Module module;
    return module;
}

const Vst2Module& vst2() {
    static const Vst2Module module;
    return module;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Stereo {
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
};

// A test signal of n frames: a sine whose level changes from stretch to
// stretch, with stretches of near-silence (where the noise generators speak),
// exact silence, and special values scattered over it.
Stereo testSignal(std::size_t n, int variant = 0) {
    const float specials[] = {kNaN, kInf, -kInf, 1e-40f, -1e-42f, 3.5f, -7.25f, 1e30f, 0.0f, -0.0f, 1.0f, -1.0f};
    Stereo s{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t k = 0; k < n; ++k) {
        const double level = 0.05 + 0.9 * std::fabs(std::sin(0.0021 * static_cast<double>(k) + variant));
        double l = level * std::sin(0.031 * static_cast<double>(k) + variant);
        double r = level * std::cos(0.017 * static_cast<double>(k) - variant);
        const std::size_t stretch = (k / 700) % 6;
        if (stretch == 2) {
            l *= 1e-22;  // near-silent: replaced by scaled noise
            r *= 3e-23;
        } else if (stretch == 4) {
            l = 0.0;
            r = 0.0;
        }
        s.left[k] = static_cast<float>(l);
        s.right[k] = static_cast<float>(r);
        if ((k * 13 + static_cast<std::size_t>(variant)) % 997 == 0) {
            s.left[k] = specials[(k / 997) % std::size(specials)];
        }
        if ((k * 7 + 3) % 1409 == 0) {
            s.right[k] = specials[(k / 1409 + 5) % std::size(specials)];
        }
    }
    return s;
}

struct Block {
    std::uint32_t length;
    float dryWet;
};

// Blocks of the given lengths, repeated until `total` frames are covered
// (the last one cut short), with "Dry/Wet" values taken in turn.
std::vector<Block> blocks(std::size_t total, const std::vector<std::uint32_t>& lengths,
                          const std::vector<float>& dryWets) {
    std::vector<Block> out;
    std::size_t done = 0;
    for (std::size_t i = 0; done < total; ++i) {
        const std::uint32_t n =
            static_cast<std::uint32_t>(std::min<std::size_t>(lengths[i % lengths.size()], total - done));
        out.push_back({n, dryWets[i % dryWets.size()]});
        done += n;
    }
    return out;
}

// The VST 2.4 module's 32-bit render on a fresh thread, told the sample rate:
// setParameter, then processReplacing, block by block.
Stereo renderVst2(const Stereo& in, const std::vector<Block>& plan, double sampleRate = 48000.0) {
    Stereo out{std::vector<float>(in.size()), std::vector<float>(in.size())};
    onFreshThread([&] {
        AEffect* e = vst2().create();
        ASSERT_NE(e, nullptr);
        e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
        std::size_t at = 0;
        for (const Block& b : plan) {
            e->setParameter(e, 0, b.dryWet);
            float* inputs[2] = {const_cast<float*>(in.left.data() + at), const_cast<float*>(in.right.data() + at)};
            float* outputs[2] = {out.left.data() + at, out.right.data() + at};
            e->processReplacing(e, inputs, outputs, static_cast<VstInt32>(b.length));
            at += b.length;
        }
        Vst2Module::close(e);
    });
    return out;
}

// How the LV2 side is driven besides the plan.
enum class Wiring {
    kSeparate,  // four buffers of their own
    kInPlace,   // each output on its input's buffer
    kCrossed,   // left output on the right input's buffer and the other way round
};

struct Lv2Run {
    Wiring wiring = Wiring::kSeparate;
    bool toggleActivation = false;  // deactivate and activate again between blocks
    bool emptyRuns = false;         // a run of 0 samples (with another "Dry/Wet") between blocks
    double sampleRate = 48000.0;
    const LV2_Feature* const* features = kNoFeatures;
};

// The LV2 module's render on a fresh thread: the control value written, the
// ports connected at the block's position, then run, block by block.
Stereo renderLv2(const Stereo& in, const std::vector<Block>& plan, const Lv2Run& how = {}) {
    const std::size_t n = in.size();
    Stereo out{std::vector<float>(n), std::vector<float>(n)};
    onFreshThread([&] {
        const LV2_Descriptor& d = lv2().plugin();
        LV2_Handle h = lv2().instantiate(how.sampleRate, how.features);
        ASSERT_NE(h, nullptr);
        // Buffers as the wiring wants them; the results are read from the
        // output ports' buffers.
        std::vector<float> bufL = in.left, bufR = in.right, outL(n), outR(n);
        float* portIn[2] = {bufL.data(), bufR.data()};
        float* portOut[2] = {outL.data(), outR.data()};
        if (how.wiring == Wiring::kInPlace) {
            portOut[0] = bufL.data();
            portOut[1] = bufR.data();
        } else if (how.wiring == Wiring::kCrossed) {
            portOut[0] = bufR.data();
            portOut[1] = bufL.data();
        }
        float control = 0.0f;
        d.connect_port(h, kDryWet, &control);
        if (d.activate != nullptr) {
            d.activate(h);
        }
        std::size_t at = 0;
        for (const Block& b : plan) {
            d.connect_port(h, kInLeft, portIn[0] + at);
            d.connect_port(h, kInRight, portIn[1] + at);
            d.connect_port(h, kOutLeft, portOut[0] + at);
            d.connect_port(h, kOutRight, portOut[1] + at);
            if (how.emptyRuns) {
                control = 0.375f;
                d.run(h, 0);
            }
            control = b.dryWet;
            d.run(h, b.length);
            if (how.toggleActivation && d.deactivate != nullptr && d.activate != nullptr) {
                d.deactivate(h);
                d.activate(h);
            }
            at += b.length;
        }
        if (d.deactivate != nullptr) {
            d.deactivate(h);
        }
        d.cleanup(h);
        if (how.wiring == Wiring::kSeparate) {
            out.left = outL;
            out.right = outR;
        } else if (how.wiring == Wiring::kInPlace) {
            out.left = bufL;
            out.right = bufR;
        } else {
            out.left = bufR;
            out.right = bufL;
        }
    });
    return out;
}

// The number of samples whose bits differ between two renders.
std::size_t differingSamples(const Stereo& a, const Stereo& b) {
    std::size_t count = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        count += std::memcmp(&a.left[k], &b.left[k], sizeof(float)) != 0;
        count += std::memcmp(&a.right[k], &b.right[k], sizeof(float)) != 0;
    }
    return count;
}

class Lv2Host : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lv2().loaded()) << lv2().error();
        ASSERT_TRUE(vst2().loaded());
    }
};

// One descriptor per plug-in of the bundle: Brimtone, then Brimtone Steady.
TEST_F(Lv2Host, ADescriptorForEachPluginOfTheBundle) {
    const LV2_Descriptor& d = lv2().plugin();
    EXPECT_STREQ(d.URI, BRIMTONE_LV2_URI);
    EXPECT_NE(d.instantiate, nullptr);
    EXPECT_NE(d.connect_port, nullptr);
    EXPECT_NE(d.run, nullptr);
    EXPECT_NE(d.cleanup, nullptr);
    const LV2_Descriptor* steady = lv2().entryPoint()(1);
    ASSERT_NE(steady, nullptr);
    EXPECT_STREQ(steady->URI, "https://marrowlynx.com/plugins/brimtone-steady");
    for (const std::uint32_t index : {2u, 3u, 1000u, std::numeric_limits<std::uint32_t>::max()}) {
        EXPECT_EQ(lv2().entryPoint()(index), nullptr) << index;
    }
    EXPECT_EQ(lv2().entryPoint()(0), &d);
    // No extension, not even state: hosts keep the control port themselves.
    if (d.extension_data != nullptr) {
        for (const char* uri : {"http://lv2plug.in/ns/ext/state#interface", "http://lv2plug.in/ns/ext/options#interface",
                                "http://lv2plug.in/ns/ext/worker#interface", "", "not a uri"}) {
            EXPECT_EQ(d.extension_data(uri), nullptr) << uri;
        }
    }
}

struct RenderCase {
    const char* name;
    std::vector<std::uint32_t> lengths;
    std::vector<float> dryWets;
};

// The same frames, values and blocks through both formats, bit for bit, at
// the rates hosts run at (each format told the rate its own way).
TEST_F(Lv2Host, RendersBitForBitLikeTheVst2Module) {
    const std::vector<RenderCase> cases = {
        {"block 1, dry", {1}, {0.0f}},
        {"block 1, 0.625", {1}, {0.625f}},
        {"block 7, wet", {7}, {1.0f}},
        {"block 64, 0.3", {64}, {0.3f}},
        {"block 1024, 0.625", {1024}, {0.625f}},
        {"block 4097, 0.5", {4097}, {0.5f}},
        {"odd and mixed blocks, changing values", {1, 3, 511, 2, 1, 1023, 17, 4096, 5, 99},
         {0.0f, 0.625f, 1.0f, 0.25f, 1e-40f, 0.999f}},
        {"values a VST 2.4 host may pass unchecked", {13, 1, 600, 2},
         {-0.5f, 1.5f, kNaN, kInf, -kInf, 0.75f, -0.0f}},
    };
    const Stereo in = testSignal(12000, 1);
    for (const double rate : {48000.0, 44100.0, 96000.0, 192000.0}) {
        Lv2Run how;
        how.sampleRate = rate;
        for (const RenderCase& c : cases) {
            const std::vector<Block> plan = blocks(in.size(), c.lengths, c.dryWets);
            const Stereo expected = renderVst2(in, plan, rate);
            const Stereo got = renderLv2(in, plan, how);
            EXPECT_EQ(differingSamples(got, expected), 0u) << c.name << ", " << rate << " Hz: " << plan.size() << " blocks";
        }
    }
}

// In place, with outputs on the other channel's input, after runs of 0
// samples and across deactivate/activate, at odd sample rates and with
// hostile feature lists: still the VST 2.4 render, bit for bit.
TEST_F(Lv2Host, HowTheHostDrivesItChangesNoBit) {
    const LV2_Feature junk[] = {
        {nullptr, nullptr},
        {"", nullptr},
        {"http://lv2plug.in/ns/ext/urid#map", nullptr},
        {"http://lv2plug.in/ns/ext/options#options", reinterpret_cast<void*>(static_cast<std::uintptr_t>(1))},
        {"http://lv2plug.in/ns/lv2core#isLive", nullptr},
    };
    const LV2_Feature* const hostile[] = {&junk[0], &junk[1], &junk[2], &junk[3], &junk[4], nullptr};
    const LV2_Feature* const onlyNullUri[] = {&junk[0], nullptr};

    struct Case {
        const char* name;
        Lv2Run how;
    };
    std::vector<Case> cases = {
        {"in place", {Wiring::kInPlace}},
        {"crossed", {Wiring::kCrossed}},
        {"runs of 0 samples between blocks", {Wiring::kSeparate, false, true}},
        {"no feature list at all", {}},
        {"hostile features", {}},
        {"a feature without URI", {}},
    };
    cases[3].how.features = nullptr;
    cases[4].how.features = hostile;
    cases[5].how.features = onlyNullUri;
    for (const double rate : {0.0, -44100.0, 1.0, 22050.5, 1e9, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min()}) {
        Lv2Run how;
        how.sampleRate = rate;
        cases.push_back({"sample rate", how});
    }

    const Stereo in = testSignal(6000, 2);
    const std::vector<Block> plan = blocks(in.size(), {1, 511, 7, 1024, 2, 333}, {0.625f, 0.0f, 1.0f, 0.4f});
    const Stereo expected = renderVst2(in, plan);
    for (const Case& c : cases) {
        const Stereo got = renderLv2(in, plan, c.how);
        EXPECT_EQ(differingSamples(got, expected), 0u) << c.name << " (rate " << c.how.sampleRate << ")";
    }
}

// Activating starts the sound over, as LV2 asks: the blocks after a
// deactivate and activate sound like a fresh instance's; "Dry/Wet" is the
// port's, as ever.
TEST_F(Lv2Host, ActivateStartsTheSoundOver) {
    const Stereo in = testSignal(3000, 5);
    const std::vector<Block> plan = blocks(in.size(), {1000}, {0.625f});
    const Stereo once = renderLv2(in, plan);
    Lv2Run cycled;
    cycled.toggleActivation = true;
    const Stereo again = renderLv2(in, plan, cycled);
    // Each 1000-frame block after a restart is the first block's render of
    // its input by a fresh instance.
    Stereo restarted{std::vector<float>(in.size()), std::vector<float>(in.size())};
    for (std::size_t at = 0; at < in.size(); at += 1000) {
        const Stereo part{{in.left.begin() + static_cast<std::ptrdiff_t>(at), in.left.begin() + static_cast<std::ptrdiff_t>(at + 1000)},
                          {in.right.begin() + static_cast<std::ptrdiff_t>(at), in.right.begin() + static_cast<std::ptrdiff_t>(at + 1000)}};
        const Stereo first = renderLv2(part, blocks(1000, {1000}, {0.625f}));
        std::copy(first.left.begin(), first.left.end(), restarted.left.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy(first.right.begin(), first.right.end(), restarted.right.begin() + static_cast<std::ptrdiff_t>(at));
    }
    EXPECT_EQ(differingSamples(again, restarted), 0u);
    EXPECT_NE(differingSamples(once, restarted), 0u) << "the signal must show a restart";
}

// Brimtone Steady: its latency output says 512 frames from the first run
// (one of no frames too), and whatever blocks the host runs, its output is
// Brimtone's render in 512-frame blocks, 512 frames late.
constexpr std::uint32_t kSteadyLatencyPort = 5;  // Steady's sixth port, after Dry/Wet

TEST_F(Lv2Host, SteadyReportsItsLatencyAndGivesBrimtonesRenderAt512Frames) {
    const LV2_Descriptor* steady = lv2().entryPoint()(1);
    ASSERT_NE(steady, nullptr);
    const Stereo in = testSignal(6000, 6);
    const Stereo plain = renderLv2(in, blocks(in.size(), {512}, {0.7f}));
    Stereo expected{std::vector<float>(in.size(), 0.0f), std::vector<float>(in.size(), 0.0f)};
    std::copy(plain.left.begin(), plain.left.end() - 512, expected.left.begin() + 512);
    std::copy(plain.right.begin(), plain.right.end() - 512, expected.right.begin() + 512);
    const struct {
        const char* name;
        std::vector<std::uint32_t> lengths;
    } cases[] = {{"1", {1}},     {"7", {7}},       {"64", {64}},     {"511", {511}},
                 {"512", {512}}, {"1000", {1000}}, {"4096", {4096}}, {"varying", {1, 0, 300, 2048, 17, 512, 5, 999}}};
    for (const auto& c : cases) {
        Stereo got{std::vector<float>(in.size()), std::vector<float>(in.size())};
        onFreshThread([&] {
            LV2_Handle h = steady->instantiate(steady, 48000.0, BRIMTONE_LV2_BUNDLE_PATH, kNoFeatures);
            ASSERT_NE(h, nullptr);
            float control = 0.7f;
            float latency = -1.0f;
            steady->connect_port(h, kDryWet, &control);
            steady->connect_port(h, kSteadyLatencyPort, &latency);
            steady->activate(h);
            std::size_t at = 0;
            for (std::size_t i = 0; at < in.size(); ++i) {
                const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(c.lengths[i % c.lengths.size()], in.size() - at));
                steady->connect_port(h, kInLeft, const_cast<float*>(in.left.data() + at));
                steady->connect_port(h, kInRight, const_cast<float*>(in.right.data() + at));
                steady->connect_port(h, kOutLeft, got.left.data() + at);
                steady->connect_port(h, kOutRight, got.right.data() + at);
                steady->run(h, n);
                EXPECT_EQ(latency, 512.0f);
                at += n;
            }
            steady->deactivate(h);
            steady->cleanup(h);
        });
        EXPECT_EQ(differingSamples(got, expected), 0u) << "blocks of " << c.name;
    }
}

// Each instance owns one core: two instances created one after the other on
// one thread take the same seeds as two VST 2.4 instances do, and neither
// disturbs the other.
TEST_F(Lv2Host, TwoInstancesSoundLikeTwoVst2Instances) {
    const Stereo a = testSignal(3000, 3), b = testSignal(3000, 4);
    constexpr std::uint32_t kBlock = 100;
    Stereo expectedA{std::vector<float>(3000), std::vector<float>(3000)}, expectedB = expectedA;
    Stereo gotA = expectedA, gotB = expectedA;
    onFreshThread([&] {
        AEffect* first = vst2().create();
        AEffect* second = vst2().create();
        first->setParameter(first, 0, 0.625f);
        second->setParameter(second, 0, 0.25f);
        for (std::size_t at = 0; at < 3000; at += kBlock) {
            float* inA[2] = {const_cast<float*>(&a.left[at]), const_cast<float*>(&a.right[at])};
            float* inB[2] = {const_cast<float*>(&b.left[at]), const_cast<float*>(&b.right[at])};
            float* outA[2] = {&expectedA.left[at], &expectedA.right[at]};
            float* outB[2] = {&expectedB.left[at], &expectedB.right[at]};
            first->processReplacing(first, inA, outA, kBlock);
            second->processReplacing(second, inB, outB, kBlock);
        }
        Vst2Module::close(first);
        Vst2Module::close(second);
    });
    onFreshThread([&] {
        const LV2_Descriptor& d = lv2().plugin();
        LV2_Handle first = lv2().instantiate();
        LV2_Handle second = lv2().instantiate();
        float controlA = 0.625f, controlB = 0.25f;
        d.connect_port(first, kDryWet, &controlA);
        d.connect_port(second, kDryWet, &controlB);
        d.activate(first);
        d.activate(second);
        for (std::size_t at = 0; at < 3000; at += kBlock) {
            d.connect_port(first, kInLeft, const_cast<float*>(&a.left[at]));
            d.connect_port(first, kInRight, const_cast<float*>(&a.right[at]));
            d.connect_port(first, kOutLeft, &gotA.left[at]);
            d.connect_port(first, kOutRight, &gotA.right[at]);
            d.connect_port(second, kInLeft, const_cast<float*>(&b.left[at]));
            d.connect_port(second, kInRight, const_cast<float*>(&b.right[at]));
            d.connect_port(second, kOutLeft, &gotB.left[at]);
            d.connect_port(second, kOutRight, &gotB.right[at]);
            d.run(first, kBlock);
            d.run(second, kBlock);
        }
        d.deactivate(first);
        d.deactivate(second);
        d.cleanup(first);
        d.cleanup(second);
    });
    EXPECT_EQ(differingSamples(gotA, expectedA), 0u);
    EXPECT_EQ(differingSamples(gotB, expectedB), 0u);
}

// Ports connected in every order, some twice, some first to null, and
// indices the plug-in does not have: the render is the VST 2.4 render.
TEST_F(Lv2Host, PortsConnectInAnyOrder) {
    const Stereo in = testSignal(1500, 5);
    const std::vector<Block> plan = {{500, 0.625f}, {1, 0.625f}, {999, 0.625f}};
    const Stereo expected = renderVst2(in, plan);
    std::array<std::uint32_t, kPortCount> order{};
    std::iota(order.begin(), order.end(), 0u);
    int permutations = 0;
    do {
        Stereo got{std::vector<float>(in.size()), std::vector<float>(in.size())};
        onFreshThread([&] {
            const LV2_Descriptor& d = lv2().plugin();
            LV2_Handle h = lv2().instantiate();
            float control = 0.625f;
            std::size_t at = 0;
            for (const Block& b : plan) {
                void* where[kPortCount] = {const_cast<float*>(&in.left[at]), const_cast<float*>(&in.right[at]),
                                           &got.left[at], &got.right[at], &control};
                for (const std::uint32_t port : order) {
                    if ((port + static_cast<std::uint32_t>(permutations)) % 3 == 0) {
                        d.connect_port(h, port, nullptr);  // first null, then the real buffer
                    }
                    d.connect_port(h, port, where[port]);
                }
                // Port 5 is Brimtone's gain meter (Brimtone Steady's latency).
                for (const std::uint32_t stray : {6u, 7u, 1000u, std::numeric_limits<std::uint32_t>::max()}) {
                    d.connect_port(h, stray, where[0]);
                }
                if (at == 0) {
                    d.activate(h);
                }
                d.run(h, b.length);
                at += b.length;
            }
            d.deactivate(h);
            d.cleanup(h);
        });
        EXPECT_EQ(differingSamples(got, expected), 0u) << "order starting with port " << order[0];
        ++permutations;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(permutations, 120);
}

// A run with a port left null, or never connected, renders nothing: the
// connected outputs get silence and the processing state stays as it was, so
// the blocks after it are the VST 2.4 render of the blocks that were
// rendered. A null control port keeps the value stored last.
TEST_F(Lv2Host, NullPortsSkipTheBlockSafely) {
    const Stereo in = testSignal(3000, 6);
    const float kGuard = 123.0f;
    for (std::uint32_t missing = 0; missing <= kPortCount; ++missing) {  // kPortCount: every port null
        SCOPED_TRACE(missing == kPortCount ? std::string("all ports null") : "port " + std::to_string(missing));
        // Rendered: [0, 1000) at 0.625, then [1000, 2000) is offered with a
        // port missing, then [2000, 3000) with every port connected again.
        // A missing control port also renders, with the value stored last.
        const bool controlOnly = missing == kDryWet;
        std::vector<Block> plan = {{1000, 0.625f}};
        if (controlOnly) {
            plan.push_back({1000, 0.625f});
        }
        plan.push_back({1000, 0.3f});
        Stereo shortened{std::vector<float>(), std::vector<float>()};
        for (std::size_t k = 0; k < 3000; ++k) {
            if (controlOnly || k < 1000 || k >= 2000) {
                shortened.left.push_back(in.left[k]);
                shortened.right.push_back(in.right[k]);
            }
        }
        const Stereo expected = renderVst2(shortened, plan);

        Stereo got{std::vector<float>(3000, kGuard), std::vector<float>(3000, kGuard)};
        onFreshThread([&] {
            const LV2_Descriptor& d = lv2().plugin();
            LV2_Handle h = lv2().instantiate();
            float control = 0.625f;
            auto connectAll = [&](std::size_t at, bool leaveOut) {
                void* where[kPortCount] = {const_cast<float*>(&in.left[at]), const_cast<float*>(&in.right[at]),
                                           &got.left[at], &got.right[at], &control};
                for (std::uint32_t p = 0; p < kPortCount; ++p) {
                    d.connect_port(h, p, leaveOut && (missing == kPortCount || p == missing) ? nullptr : where[p]);
                }
            };
            d.activate(h);
            d.run(h, 64);  // nothing connected yet: must neither crash nor render
            connectAll(0, false);
            d.run(h, 1000);
            connectAll(1000, true);
            control = 0.9f;  // not seen when the control port is the null one
            d.run(h, 1000);
            if (!controlOnly) {
                d.run(h, 1);
            }
            connectAll(2000, false);
            control = 0.3f;
            d.run(h, 1000);
            d.deactivate(h);
            d.cleanup(h);
        });

        std::size_t rendered = 0;
        for (std::size_t k = 0; k < 3000; ++k) {
            if (!controlOnly && k >= 1000 && k < 2000) {
                // The skipped block: connected outputs silent, the others untouched.
                const bool leftConnected = missing != kOutLeft && missing != kPortCount;
                const bool rightConnected = missing != kOutRight && missing != kPortCount;
                EXPECT_EQ(got.left[k], leftConnected ? 0.0f : kGuard) << k;
                EXPECT_EQ(got.right[k], rightConnected ? 0.0f : kGuard) << k;
                if (::testing::Test::HasFailure()) {
                    return;
                }
                continue;
            }
            EXPECT_EQ(std::memcmp(&got.left[k], &expected.left[rendered], sizeof(float)), 0) << k;
            EXPECT_EQ(std::memcmp(&got.right[k], &expected.right[rendered], sizeof(float)), 0) << k;
            if (::testing::Test::HasFailure()) {
                return;
            }
            ++rendered;
        }
        EXPECT_EQ(rendered, shortened.size());
    }
}

// Calls a broken host might make with a null handle answer nothing and
// crash nothing.
TEST_F(Lv2Host, NullHandleIsIgnored) {
    const LV2_Descriptor& d = lv2().plugin();
    float x = 0.0f;
    d.connect_port(nullptr, kInLeft, &x);
    d.run(nullptr, 16);
    d.activate(nullptr);
    d.deactivate(nullptr);
    d.cleanup(nullptr);
    EXPECT_EQ(x, 0.0f);
}

// Many instances made and cleaned up in every stage of their life, some
// never activated, some never run.
TEST_F(Lv2Host, CleanupInEveryStage) {
    const LV2_Descriptor& d = lv2().plugin();
    std::vector<float> a(256, 0.5f), b(256, -0.25f), outL(256), outR(256);
    float control = 1.0f;
    for (int i = 0; i < 200; ++i) {
        LV2_Handle h = lv2().instantiate(44100.0 + i);
        ASSERT_NE(h, nullptr);
        const int stage = i % 4;
        if (stage >= 1) {
            d.connect_port(h, kInLeft, a.data());
            d.connect_port(h, kInRight, b.data());
            d.connect_port(h, kOutLeft, outL.data());
            d.connect_port(h, kOutRight, outR.data());
            d.connect_port(h, kDryWet, &control);
        }
        if (stage >= 2) {
            d.activate(h);
            d.run(h, 256);
            EXPECT_EQ(outL[0], 1.0f);  // fully wet: the block's peak rides to full scale
            EXPECT_EQ(outR[0], -1.0f);
        }
        if (stage >= 3) {
            d.deactivate(h);
        }
        d.cleanup(h);
    }
}

}  // namespace
}  // namespace brimtone::test
