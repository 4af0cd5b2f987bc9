// The gain meter in each plug-in format, read the way that format's hosts
// read it, after every host block, against the reference renderer's block
// gains (meter_expectation.h):
// - VST3: the read-only "Gain" parameter as the controller shows it, in dB,
//   and its point in the process call's output parameter changes, at the
//   block's last frame, in the calls that report it (about 60 a second);
// - CLAP: the gain-adjustment-metering extension, and the read-only "Gain"
//   parameter's value event in the process call's output events, at the
//   block's last frame, in the calls that report it;
// - LV2: the control output port lilv finds by its symbol, in dB, written
//   by every run with the meter as last reported (about 60 times a second):
//   the port holds NaN before each run, and no run may leave it so.
// Brimtone and Brimtone Steady, host blocks of 64, 512 and 1000 frames,
// Dry/Wet changing at every block, at 44.1, 48, 96 and 192 kHz, each told to
// the plug-in as its format's hosts tell it (VST3 setupProcessing, CLAP
// activate, LV2 instantiate): the reports fall at the rate's 60ths of a
// second.
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hostkit/clap_host.h"
#include "hostkit/lv2_host.h"
#include "hostkit/vst3_host.h"
#include "meter_expectation.h"

namespace brimtone::test {
namespace {

using meter::Reading;

constexpr double kToleranceDb = 1e-4;

enum class Format { kVst3, kClap, kLv2 };

struct FormatCase {
    Format format;
    bool steady;
    std::int32_t block;
    double rate;
};

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << (c.format == Format::kVst3 ? "VST3" : c.format == Format::kClap ? "CLAP" : "LV2") << ", "
         << (c.steady ? "Brimtone Steady" : "Brimtone") << ", " << c.block << "-frame blocks, " << c.rate << " Hz";
}

std::string caseName(const testing::TestParamInfo<FormatCase>& info) {
    const char* format = info.param.format == Format::kVst3 ? "Vst3" : info.param.format == Format::kClap ? "Clap" : "Lv2";
    return std::string(format) + (info.param.steady ? "_Steady_" : "_Brimtone_") + std::to_string(info.param.block) +
           "_" + std::to_string(static_cast<int>(info.param.rate));
}

// One host block: its frames from `at`, its Dry/Wet value; answers the
// meter the host reads after it, in dB.
using BlockFn = std::function<double(std::int32_t at, std::int32_t n, float dryWet)>;

// ---- VST3 --------------------------------------------------------------------

namespace v3 = hostkit::vst3host;
using namespace brimtone::vst3;

void runVst3(bool steady, double rate, const meter::Signal& in, const meter::Schedule& blocks,
             std::vector<double>& got) {
    std::string lookedFor;
    const std::string file = v3::bundleModule(steady ? BRIMTONE_STEADY_VST3_BUNDLE : BRIMTONE_VST3_BUNDLE, lookedFor);
    ASSERT_FALSE(file.empty()) << lookedFor;
    v3::Module module(file);
    ASSERT_TRUE(module.factory != nullptr) << module.error();
    v3::Instance instance(module);
    ASSERT_TRUE(instance.ready()) << instance.error();
    // The host finds the meter among the parameters: read-only, not
    // automatable, titled "Gain", in dB.
    IEditController* controller = instance.controller;
    std::optional<ParamId> gainId;
    for (int32 i = 0; i < controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
        if ((info.flags & ParameterInfo::kIsReadOnly) != 0) {
            EXPECT_EQ(info.flags & ParameterInfo::kCanAutomate, 0);
            EXPECT_EQ(info.title[0], u'G');
            EXPECT_EQ(info.units[0], u'd');
            EXPECT_EQ(info.units[1], u'B');
            gainId = info.id;
        }
    }
    ASSERT_TRUE(gainId.has_value());
    ASSERT_TRUE(instance.start(kSample32, 1000, rate));
    std::vector<float> outL(in.left.size()), outR(in.right.size());
    v3::ParamChanges inChanges(4);
    v3::ParamChanges outChanges(4);
    int reports = 0;
    for (std::size_t i = 0; i < blocks.starts.size(); ++i) {
        const auto at = static_cast<std::size_t>(blocks.starts[i]);
        const int32 n = blocks.lengths[i];
        inChanges.clear();
        inChanges.set(0, blocks.dryWet[i]);
        outChanges.clear();
        float* ins[2] = {const_cast<float*>(&in.left[at]), const_cast<float*>(&in.right[at])};
        float* outs[2] = {&outL[at], &outR[at]};
        v3::BlockRecords<float> records(2, 2);
        records.set(ins, outs, n, &inChanges);
        records.data.outputParameterChanges = &outChanges;
        ASSERT_EQ(instance.processor->process(records.data), kResultOk);
        const ParamValue shown = controller->getParamNormalized(*gainId);
        const std::optional<v3::ParamPoint> point = v3::lastPoint(outChanges, *gainId);
        ASSERT_EQ(point.has_value(), meter::reportsTheMeter(blocks.starts[i], n, rate)) << "block " << i;
        if (point) {
            EXPECT_EQ(point->offset, n - 1);
            EXPECT_EQ(point->value, shown);
            ++reports;
        }
        got.push_back(controller->normalizedParamToPlain(*gainId, shown));
    }
    EXPECT_GE(reports, 8);
    instance.processor->setProcessing(0);
    instance.component->setActive(0);
}

// ---- CLAP --------------------------------------------------------------------

namespace ch = hostkit::claphost;

void runClap(bool steady, double rate, const meter::Signal& in, const meter::Schedule& blocks,
             std::vector<double>& got) {
    static const clap::Host host = ch::hostRecord("brimtone-meter-tests", "1.0");
    ch::Module module(BRIMTONE_CLAP_PATH);
    ASSERT_TRUE(module.factory != nullptr) << module.error();
    ch::Instance instance(module, &host,
                          steady ? "com.marrowlynx.brimtone-steady" : "com.marrowlynx.brimtone");
    ASSERT_TRUE(instance.plugin != nullptr) << instance.error();
    const auto* metering =
        instance.extension<clap::PluginGainAdjustmentMetering>(clap::kExtGainAdjustmentMetering);
    ASSERT_TRUE(metering != nullptr && metering->get != nullptr);
    ASSERT_TRUE(instance.params != nullptr);
    std::optional<clap::Id> gainId;
    for (std::uint32_t i = 0; i < instance.params->count(instance.plugin); ++i) {
        clap::ParamInfo info{};
        ASSERT_TRUE(instance.params->getInfo(instance.plugin, i, &info));
        if ((info.flags & clap::kParamIsReadonly) != 0) {
            EXPECT_EQ(info.flags & clap::kParamIsAutomatable, 0u);
            EXPECT_STREQ(info.name, "Gain");
            gainId = info.id;
        }
    }
    ASSERT_TRUE(gainId.has_value());
    const clap::Plugin* plugin = instance.plugin;
    ASSERT_TRUE(plugin->activate(plugin, rate, 1, 1000));
    ASSERT_TRUE(plugin->startProcessing(plugin));
    EXPECT_EQ(metering->get(plugin), 0.0);  // nothing processed yet
    std::vector<float> outL(in.left.size()), outR(in.right.size());
    ch::EventList events(4);
    ch::ParamValueOutput output;
    int reports = 0;
    for (std::size_t i = 0; i < blocks.starts.size(); ++i) {
        const auto at = static_cast<std::size_t>(blocks.starts[i]);
        const auto n = static_cast<std::uint32_t>(blocks.lengths[i]);
        events.clear();
        events.addParamValue(0, blocks.dryWet[i]);
        output.clear();
        float* ins[2] = {const_cast<float*>(&in.left[at]), const_cast<float*>(&in.right[at])};
        float* outs[2] = {&outL[at], &outR[at]};
        ch::BlockRecords<float> records(2, 2);
        records.set(ins, outs, n, events.get());
        records.process.outEvents = output.get();
        ASSERT_EQ(plugin->process(plugin, &records.process), clap::kProcessContinue);
        const double shown = metering->get(plugin);
        double value = 0.0;
        EXPECT_TRUE(instance.params->getValue(plugin, *gainId, &value));
        EXPECT_EQ(value, shown);
        const clap::ParamValueEvent* event = output.last(*gainId);
        ASSERT_EQ(event != nullptr, meter::reportsTheMeter(blocks.starts[i], n, rate)) << "block " << i;
        if (event != nullptr) {
            EXPECT_EQ(event->header.time, n - 1);
            EXPECT_EQ(event->value, shown);
            ++reports;
        }
        got.push_back(shown);
    }
    EXPECT_GE(reports, 8);
    plugin->stopProcessing(plugin);
    plugin->deactivate(plugin);
}

// ---- LV2 ---------------------------------------------------------------------

// The meter's port as a host finds it: by its symbol, through lilv, with
// what the bundle says of it.
std::uint32_t lv2MeterPort(const char* uri) {
    LilvWorld* world = lilv_world_new();
    const std::string bundle = std::string("file://") + BRIMTONE_LV2_BUNDLE + "/";
    LilvNode* bundleNode = lilv_new_uri(world, bundle.c_str());
    lilv_world_load_bundle(world, bundleNode);
    LilvNode* pluginUri = lilv_new_uri(world, uri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), pluginUri);
    std::uint32_t index = UINT32_MAX;
    if (plugin != nullptr) {
        LilvNode* symbol = lilv_new_string(world, "gain");
        LilvNode* output = lilv_new_uri(world, LILV_URI_OUTPUT_PORT);
        LilvNode* control = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
        LilvNode* unit = lilv_new_uri(world, "http://lv2plug.in/ns/extensions/units#unit");
        if (const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol)) {
            EXPECT_TRUE(lilv_port_is_a(plugin, port, output));
            EXPECT_TRUE(lilv_port_is_a(plugin, port, control));
            LilvNodes* units = lilv_port_get_value(plugin, port, unit);
            EXPECT_EQ(units != nullptr ? lilv_nodes_size(units) : 0u, 1u);
            if (units != nullptr && lilv_nodes_size(units) == 1) {
                EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(units)),
                             "http://lv2plug.in/ns/extensions/units#db");
            }
            lilv_nodes_free(units);
            index = lilv_port_get_index(plugin, port);
            EXPECT_EQ(index + 1, lilv_plugin_get_num_ports(plugin));  // after every other port
        }
        lilv_node_free(unit);
        lilv_node_free(control);
        lilv_node_free(output);
        lilv_node_free(symbol);
    }
    lilv_node_free(pluginUri);
    lilv_node_free(bundleNode);
    lilv_world_free(world);
    return index;
}

void runLv2(bool steady, double rate, const meter::Signal& in, const meter::Schedule& blocks,
            const Reading& lastBlock, std::vector<double>& got) {
    const char* uri = steady ? "https://marrowlynx.com/plugins/brimtone-steady" : "https://marrowlynx.com/plugins/brimtone";
    const std::uint32_t meterPort = lv2MeterPort(uri);
    ASSERT_NE(meterPort, UINT32_MAX);
    hostkit::lv2host::DescriptorLibrary library(BRIMTONE_LV2_MODULE);
    ASSERT_TRUE(library.loaded()) << library.error();
    const LV2_Descriptor* descriptor = nullptr;
    for (std::uint32_t i = 0; const LV2_Descriptor* d = library.entryPoint()(i); ++i) {
        if (std::strcmp(d->URI, uri) == 0) {
            descriptor = d;
        }
    }
    ASSERT_TRUE(descriptor != nullptr);
    const std::string bundlePath = std::string(BRIMTONE_LV2_BUNDLE) + "/";
    LV2_Handle handle = descriptor->instantiate(descriptor, rate, bundlePath.c_str(), hostkit::lv2host::kNoFeatures);
    ASSERT_TRUE(handle != nullptr);
    std::vector<float> outL(in.left.size()), outR(in.right.size());
    float dryWet = 0.0f;
    float latency = -1.0f;
    float gain = 12345.0f;
    descriptor->connect_port(handle, 4, &dryWet);
    if (steady) {
        descriptor->connect_port(handle, 5, &latency);
    }
    descriptor->activate(handle);
    for (std::size_t i = 0; i < blocks.starts.size(); ++i) {
        const auto at = static_cast<std::size_t>(blocks.starts[i]);
        // Connected again before every run, as Ardour does, and holding NaN,
        // as a host's scratch buffer may: every run writes it, whether or
        // not it reports.
        gain = std::numeric_limits<float>::quiet_NaN();
        descriptor->connect_port(handle, meterPort, &gain);
        descriptor->connect_port(handle, 0, const_cast<float*>(&in.left[at]));
        descriptor->connect_port(handle, 1, const_cast<float*>(&in.right[at]));
        descriptor->connect_port(handle, 2, &outL[at]);
        descriptor->connect_port(handle, 3, &outR[at]);
        dryWet = blocks.dryWet[i];
        descriptor->run(handle, static_cast<std::uint32_t>(blocks.lengths[i]));
        ASSERT_FALSE(std::isnan(gain)) << "block " << i << ": the run left the meter's port unwritten";
        got.push_back(static_cast<double>(gain));
    }
    // A run of no frames, which hosts make to update the control outputs,
    // reports the meter as it stands: the last block's.
    gain = 12345.0f;
    descriptor->connect_port(handle, meterPort, &gain);
    descriptor->run(handle, 0);
    EXPECT_NEAR(static_cast<double>(gain), lastBlock.both(), kToleranceDb);
    descriptor->deactivate(handle);
    descriptor->cleanup(handle);
}

class FormatMeter : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatMeter, ReadsTheReferenceBlockGains) {
    const FormatCase& c = GetParam();
    // At least as many 60ths of a second at every rate as at 48 kHz.
    const auto frames = static_cast<std::int32_t>(std::ceil(8000.0 * c.rate / 48000.0 / 1000.0) * 1000.0);
    const meter::Signal in = meter::testSignal(frames);
    const meter::Schedule blocks = meter::schedule(in.frames(), c.block);
    const std::vector<Reading> expected = meter::expectedReadings(in, blocks, c.steady);
    std::vector<double> got;
    switch (c.format) {
        case Format::kVst3: runVst3(c.steady, c.rate, in, blocks, got); break;
        case Format::kClap: runClap(c.steady, c.rate, in, blocks, got); break;
        case Format::kLv2: runLv2(c.steady, c.rate, in, blocks, expected.back(), got); break;
    }
    ASSERT_EQ(got.size(), expected.size());
    int moving = 0;
    const std::vector<std::size_t> reported = meter::lastReports(blocks, c.rate);  // what the LV2 port holds
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::size_t shown = c.format == Format::kLv2 ? reported[i] : i;
        EXPECT_NEAR(got[i], expected[shown].both(), kToleranceDb) << "block " << i << " at frame " << blocks.starts[i];
        moving += i > 0 && std::fabs(expected[i].both() - expected[i - 1].both()) > 1.0 ? 1 : 0;
    }
    // The run moves the meter about, or it would prove little.
    EXPECT_GE(moving, 4);
}

std::vector<FormatCase> formatCases() {
    std::vector<FormatCase> cases;
    for (const Format format : {Format::kVst3, Format::kClap, Format::kLv2}) {
        for (const bool steady : {false, true}) {
            for (const std::int32_t block : {64, 512, 1000}) {
                for (const double rate : {48000.0, 44100.0, 96000.0, 192000.0}) {
                    cases.push_back({format, steady, block, rate});
                }
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Hosts, FormatMeter, testing::ValuesIn(formatCases()), caseName);

}  // namespace
}  // namespace brimtone::test
