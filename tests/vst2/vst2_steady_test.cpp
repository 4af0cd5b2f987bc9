// Brimtone Steady's VST 2.4 library (BrimtoneSteady.so), loaded as a host
// loads it beside Brimtone's: its own ID and names, 512 frames of latency
// (initialDelay) and tail, and, whatever blocks the host sends, Brimtone's
// render in 512-frame blocks, 512 frames late.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hostkit/vst2_host.h"

namespace brimtone::test {
namespace {

using namespace hostkit::vst2host;

Library& steadyLibrary() {
    static Library lib(BRIMTONE_STEADY_PLUGIN_PATH);
    return lib;
}

Library& brimtoneLibrary() {
    static Library lib(BRIMTONE_PLUGIN_PATH);
    return lib;
}

std::string text(AEffect* e, VstInt32 opcode) {
    char buffer[256] = {};
    dispatch(e, opcode, 0, 0, buffer);
    return buffer;
}

TEST(Vst2Steady, RecordIdentityLatencyAndTail) {
    ASSERT_NE(steadyLibrary().pluginMain(), nullptr) << steadyLibrary().error();
    Instance e(steadyLibrary().create());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->uniqueID, 0x62726d73);  // 'brms'
    EXPECT_EQ(e->initialDelay, 512);
    EXPECT_EQ(e->flags, 0x1030);
    EXPECT_EQ(e->numParams, 1);
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(dispatch(e.get(), effGetTailSize), 512);
    EXPECT_EQ(text(e.get(), effGetEffectName), "Brimtone Steady");
    EXPECT_EQ(text(e.get(), effGetProductString), "marrowlynx Brimtone Steady");
    EXPECT_EQ(text(e.get(), effGetVendorString), "marrowlynx");
    // Brimtone keeps its own answers beside it.
    Instance plain(brimtoneLibrary().create());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->uniqueID, 0x62726d74);  // 'brmt'
    EXPECT_EQ(plain->initialDelay, 0);
    EXPECT_EQ(dispatch(plain.get(), effGetTailSize), 0);
}

template <typename Sample>
std::vector<Sample> testChannel(std::size_t frames, double phase) {
    std::vector<Sample> s(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double level = (i / 900) % 3 == 1 ? 1e-24 : 0.9;  // loud, and near-silent stretches
        s[i] = static_cast<Sample>(level * std::sin(0.023 * static_cast<double>(i) + phase));
    }
    return s;
}

// Renders the whole input in blocks of `lengths` (repeated; 0 and negative
// lengths are calls of no frames) with Dry/Wet 0.7, on a fresh thread's
// first instance.
template <typename Sample>
std::vector<std::vector<Sample>> render(Library& library, const std::vector<std::vector<Sample>>& in,
                                        const std::vector<VstInt32>& lengths) {
    const std::size_t total = in[0].size();
    std::vector<std::vector<Sample>> out(2, std::vector<Sample>(total));
    std::thread([&] {
        Instance e(library.create());
        ASSERT_TRUE(e);
        e->setParameter(e.get(), 0, 0.7f);
        std::size_t at = 0;
        for (std::size_t i = 0; at < total; ++i) {
            const VstInt32 step = lengths[i % lengths.size()];
            const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max(step, 0)), total - at);
            Sample* inputs[2] = {const_cast<Sample*>(in[0].data()) + at, const_cast<Sample*>(in[1].data()) + at};
            Sample* outputs[2] = {out[0].data() + at, out[1].data() + at};
            process(e.get(), inputs, outputs, step > 0 ? static_cast<VstInt32>(n) : step);
            at += n;
        }
    }).join();
    return out;
}

template <typename Sample>
void checkBlockPatterns() {
    const std::size_t total = 7000;
    const std::vector<std::vector<Sample>> in = {testChannel<Sample>(total, 0.0), testChannel<Sample>(total, 1.0)};
    const auto plain = render<Sample>(brimtoneLibrary(), in, {512});
    std::vector<std::vector<Sample>> expected(2, std::vector<Sample>(total, Sample(0)));
    for (std::size_t c = 0; c < 2; ++c) {
        std::copy(plain[c].begin(), plain[c].end() - 512, expected[c].begin() + 512);
    }
    const struct {
        const char* name;
        std::vector<VstInt32> lengths;
    } cases[] = {{"1", {1}},     {"7", {7}},       {"64", {64}},     {"511", {511}},
                 {"512", {512}}, {"1000", {1000}}, {"4096", {4096}},
                 // Calls of no frames between the blocks change nothing.
                 {"varying, with calls of no frames", {1, 0, 300, 2048, -4, 17, 512, 5, 999}}};
    for (const auto& c : cases) {
        const auto got = render<Sample>(steadyLibrary(), in, c.lengths);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(std::memcmp(got[ch].data(), expected[ch].data(), total * sizeof(Sample)), 0)
                << "blocks of " << c.name << ", channel " << ch;
        }
    }
}

TEST(Vst2Steady, EveryBlockPatternGivesBrimtonesRenderAt512Frames) {
    checkBlockPatterns<float>();
    checkBlockPatterns<double>();
}

}  // namespace
}  // namespace brimtone::test
