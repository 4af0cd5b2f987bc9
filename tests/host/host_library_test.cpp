// The host library (brimtone_host) as its front ends drive it, in-process:
// what an instance answers before it has been prepared or has processed,
// and once it is closed.
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hosted_plugin.h"

namespace {

namespace fs = std::filesystem;
using namespace brimtone::host;

const std::string kZamVst2 = "/usr/lib/vst/ZamCompX2-vst.so";
const std::string kZamLv2 = "urn:zamaudio:ZamCompX2";

std::vector<float> parameterValues(const HostedPlugin& instance) {
    std::vector<float> values;
    for (std::int32_t i = 0; i < instance.numParameters(); ++i) values.push_back(instance.parameterValue(i));
    return values;
}

// ZamCompX2 is built from the same code for VST 2.4 and LV2. Its VST 2.4
// build sets its parameters up when it is opened (effOpen): a new instance
// reads its defaults, as its LV2 build's ports give them, and takes a value
// at once, before it is prepared or has processed a block.
TEST(HostLibrary, Vst2ParametersAreTheDefaultsBeforeTheFirstBlock) {
    if (!fs::exists(kZamVst2) || !fs::exists("/usr/lib/lv2/ZamCompX2.lv2")) {
        GTEST_SKIP() << "zam-plugins is not installed";
    }
    const std::unique_ptr<PluginModule> vst2 = openPlugin(kZamVst2);
    const std::unique_ptr<HostedPlugin> fresh = vst2->createInstance();
    const std::vector<float> before = parameterValues(*fresh);
    ASSERT_EQ(before.size(), 9u);

    const std::unique_ptr<HostedPlugin> lv2 = openPlugin(kZamLv2)->createInstance();
    const std::vector<float> lv2Defaults = parameterValues(*lv2);
    ASSERT_EQ(lv2Defaults.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_NEAR(before[i], lv2Defaults[i], 1e-6) << fresh->parameterName(static_cast<std::int32_t>(i));
    }
    EXPECT_GT(before[0], 0.0f);  // Attack, 10 ms of 0.1 to 100
    EXPECT_EQ(before[4], 1.0f);  // Threshold, 0 dB at the top of its range

    // The same after preparing and a block, as plughost's info shows them.
    const std::unique_ptr<HostedPlugin> used = vst2->createInstance();
    ProcessSetup setup;
    used->prepare(setup);
    used->start();
    std::vector<float> silence(64 * 3, 0.0f), out(64 * 2);
    float* inputs[3] = {silence.data(), silence.data() + 64, silence.data() + 128};
    float* outputs[2] = {out.data(), out.data() + 64};
    used->process(inputs, outputs, 64);
    used->stop();
    EXPECT_EQ(parameterValues(*used), before);

    // A value set before the first block reads back.
    fresh->setParameter(4, 0.3f);
    EXPECT_NEAR(fresh->parameterValue(4), 0.3f, 1e-6);
    EXPECT_NE(fresh->parameterDisplay(4), used->parameterDisplay(4));
}

// A CLAP plug-in's meter is asked of the plug-in when it is read: only of an
// active one that has processed since it was activated, never of one
// activated anew or closed (its extension then belongs to a plug-in that is
// gone).
TEST(HostLibrary, ClapMeterOnlyFromAnActivePluginThatProcessed) {
    const std::unique_ptr<PluginModule> module = openPlugin(BRIMTONE_CLAP_PATH);
    const std::unique_ptr<HostedPlugin> instance = module->createInstance();
    ASSERT_TRUE(instance->hasGainMeter());
    EXPECT_FALSE(instance->gainMeter().has_value());
    ProcessSetup setup;
    const auto oneBlock = [&instance] {
        std::vector<float> silence(2 * 64, 0.0f), out(2 * 64);
        float* inputs[2] = {silence.data(), silence.data() + 64};
        float* outputs[2] = {out.data(), out.data() + 64};
        instance->process(inputs, outputs, 64);
    };
    instance->prepare(setup);
    instance->start();
    EXPECT_FALSE(instance->gainMeter().has_value());
    oneBlock();
    EXPECT_TRUE(instance->gainMeter().has_value());
    instance->stop();
    setup.sampleRate = 44100.0;
    instance->prepare(setup);
    EXPECT_FALSE(instance->gainMeter().has_value()) << "activated anew, it has not processed";
    instance->start();
    oneBlock();
    EXPECT_TRUE(instance->gainMeter().has_value());
    instance->close();
    EXPECT_FALSE(instance->gainMeter().has_value()) << "the plug-in is gone";
}

}  // namespace
