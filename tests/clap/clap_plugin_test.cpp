// Brimtone.clap, loaded as a CLAP host loads it and driven only through the
// CLAP records; the VST 2.4 module, loaded beside it, is the reference for
// texts, state bytes and every rendered sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "clap_render_table.h"
#include "clap_test_host.h"
#include "hostkit/vst2_host.h"

namespace brimtone::test {
namespace {

namespace vst2host = hostkit::vst2host;

// The module is loaded on the first call and stays loaded until the process ends, so the tests
// share one copy of its global state. The static's initialisation is guarded by the language, so
// the worker threads further down may call this too.
ClapModule& clapModule() {
    static ClapModule module(BRIMTONE_CLAP_PATH);
    return module;
}

// Loaded on first use, so a run that needs no reference never opens the VST 2.4 module. The first
// call may come from the short-lived thread that makes an instance in renderBoth; the library
// still outlives that thread, because the static belongs to the process.
const vst2host::Library& vstLibrary() {
    static const vst2host::Library library(BRIMTONE_VST2_PATH);
    return library;
}

// A VST 2.4 instance of the same plug-in, closed at the end.
class VstInstance {
public:
    // Leaves `effect` null when the library has no entry point or the entry point declines, and
    // does not throw. Users have to check `effect` before calling through it. The thread that runs
    // this constructor matters to the render tests, which make each reference instance on a new
    // thread.
    VstInstance() {
        const auto pluginMain = vstLibrary().pluginMain();
        effect = pluginMain != nullptr ? pluginMain(vst2host::quietHost) : nullptr;
    }
    ~VstInstance() {
        if (effect != nullptr) {
            vst2host::close(effect);
        }
    }
    // The instance owns its effect and closes it in the destructor, so a copy would close the same
    // effect twice.
    VstInstance(const VstInstance&) = delete;
    VstInstance& operator=(const VstInstance&) = delete;

    // The display opcode takes no value of its own and describes the current parameter, so the
    // value is set first. The instance therefore keeps `value` afterwards. The buffer starts
    // zeroed, so an opcode that writes nothing yields an empty string.
    std::string display(float value) {
        effect->setParameter(effect, 0, value);
        char text[64] = {};
        effect->dispatcher(effect, effGetParamDisplay, 0, 0, text, 0.0f);
        return text;
    }

    AEffect* effect = nullptr;
};

// A fatal assertion in SetUp keeps the test body from running. That is why the tests use `entry`
// and `factory` without checking them again.
class ClapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(clapModule().entry, nullptr) << clapModule().error();
        ASSERT_NE(clapModule().factory, nullptr);
    }
};

// ------------------------------------------------------------------ entry and factory

TEST_F(ClapTest, EntryAnnouncesACompatibleVersionAndOneFactory) {
    const clap::PluginEntry* entry = clapModule().entry;
    EXPECT_EQ(entry->clapVersion.major, 1u);
    EXPECT_TRUE(clap::versionCompatible(entry->clapVersion));
    // Near misses of the real factory id: nothing at all, one trailing character too many, another
    // kind of factory, and the right letters in the wrong case. Only an exact, case-sensitive
    // comparison refuses them all.
    for (const char* id : {"", "clap.plugin-factory.", "clap.preset-discovery-factory/2", "CLAP.PLUGIN-FACTORY"}) {
        EXPECT_EQ(entry->getFactory(id), nullptr) << id;
    }
    EXPECT_EQ(entry->getFactory(nullptr), nullptr);
    EXPECT_EQ(entry->getFactory(clap::kPluginFactoryId), clapModule().factory);
    // Hosts may initialise the entry more than once.
    EXPECT_TRUE(entry->init(BRIMTONE_CLAP_PATH));
    // Balances the extra init at once. The module is shared, and the tests that follow still need
    // it initialised.
    entry->deinit();
}

// Brimtone, then Brimtone Steady.
TEST_F(ClapTest, FactoryDescribesBrimtoneAndBrimtoneSteady) {
    const clap::PluginFactory* factory = clapModule().factory;
    ASSERT_EQ(factory->pluginCount(factory), 2u);
    // Index 2 is the first one past the end. The largest unsigned value follows because it would
    // turn into -1 in a signed index and slip past a check against the upper bound alone.
    EXPECT_EQ(factory->descriptor(factory, 2), nullptr);
    EXPECT_EQ(factory->descriptor(factory, 0xffffffffu), nullptr);
    const struct {
        const char* id;
        const char* name;
    } expected[] = {{"com.marrowlynx.brimtone", "Brimtone"}, {"com.marrowlynx.brimtone-steady", "Brimtone Steady"}};
    for (std::uint32_t i = 0; i < 2; ++i) {
        const clap::PluginDescriptor* d = factory->descriptor(factory, i);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(clap::versionCompatible(d->clapVersion));
        EXPECT_STREQ(d->id, expected[i].id);
        EXPECT_STREQ(d->name, expected[i].name);
        EXPECT_STREQ(d->vendor, "marrowlynx");
        EXPECT_STREQ(d->version, BRIMTONE_VERSION_TEXT);
        ASSERT_NE(d->features, nullptr);
        std::vector<std::string> features;
        // The feature list has no length and ends at a null pointer. Copying it into a vector lets
        // one comparison check the texts, their order and their number.
        for (const char* const* f = d->features; *f != nullptr; ++f) {
            features.emplace_back(*f);
        }
        EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "stereo", "limiter"}));
    }
}

TEST_F(ClapTest, FactoryRefusesBadCreationRequests) {
    const clap::PluginFactory* factory = clapModule().factory;
    // A copy of the working host record with only its version lowered, so a refusal of this host
    // can have no other cause.
    clap::Host oldHost = *testHost();
    oldHost.clapVersion = clap::Version{0, 9, 0};
    struct Case {
        const char* what;
        const clap::Host* host;
        const char* id;
    };
    // Each case spoils one argument and keeps the other valid. The "other id" is the first listed
    // id plus one character, which a comparison by prefix would wrongly accept.
    for (const Case& c : {Case{"no host", nullptr, kClapPluginId}, Case{"no id", testHost(), nullptr},
                          Case{"other id", testHost(), "com.marrowlynx.brimtone2"}, Case{"empty id", testHost(), ""},
                          Case{"pre-1.0 host", &oldHost, kClapPluginId}}) {
        EXPECT_EQ(factory->createPlugin(factory, c.host, c.id), nullptr) << c.what;
    }
}

// ------------------------------------------------------------------ extensions

TEST_F(ClapTest, OffersItsExtensionsAndNothingElse) {
    ClapInstance p(clapModule());
    ASSERT_NE(p.plugin, nullptr);
    EXPECT_STREQ(p.plugin->descriptor->id, kClapPluginId);
    // The ids are written out instead of taken from the header's constants, so a misspelt constant
    // shared by plug-in and test would still be noticed.
    for (const char* id : {"clap.audio-ports", "clap.audio-ports-config", "clap.params", "clap.state", "clap.latency",
                           "clap.tail"}) {
        EXPECT_NE(p.plugin->getExtension(p.plugin, id), nullptr) << id;
    }
    // Extensions the plug-in does not have, and draft or versioned spellings close to ones it does
    // have. Answering a draft id would hand the host a record whose layout it may read
    // differently.
    for (const char* id : {"", "clap.note-ports", "clap.params.draft", "clap.state-context/2",
                           "clap.audio-ports-config-info/draft-0", "clap.render"}) {
        EXPECT_EQ(p.plugin->getExtension(p.plugin, id), nullptr) << id;
    }
    // The editor: on Windows for every host (its window has a timer of its
    // own); on Linux only for a host that lends its timer, which this test
    // host does not.
#if defined(_WIN32)
    EXPECT_NE(p.plugin->getExtension(p.plugin, "clap.gui"), nullptr);
#else
    EXPECT_EQ(p.plugin->getExtension(p.plugin, "clap.gui"), nullptr);
#endif
    EXPECT_EQ(p.plugin->getExtension(p.plugin, nullptr), nullptr);
    // This plug-in delays nothing and rings on for nothing, even before activation. The steady
    // variant answers 512 to both questions once it is active.
    EXPECT_EQ(p.extension<clap::PluginLatency>(clap::kExtLatency)->get(p.plugin), 0u);
    EXPECT_EQ(p.extension<clap::PluginTail>(clap::kExtTail)->get(p.plugin), 0u);
}

// Port 0 is checked once as input and once as output, as the two directions are numbered
// separately. Its `inPlacePair` of 0 names the port with id 0 on the other side, which tells the
// host that both may share one buffer. Index 1 is the first one past the end and must be refused,
// as must a missing record to fill in.
TEST_F(ClapTest, OneStereoPortPairIn64BitsAndInPlace) {
    ClapInstance p(clapModule());
    ASSERT_NE(p.ports, nullptr);
    for (bool isInput : {true, false}) {
        ASSERT_EQ(p.ports->count(p.plugin, isInput), 1u);
        clap::AudioPortInfo info{};
        ASSERT_TRUE(p.ports->get(p.plugin, 0, isInput, &info));
        EXPECT_EQ(info.id, 0u);
        EXPECT_EQ(info.channelCount, 2u);
        EXPECT_STREQ(info.portType, "stereo");
        EXPECT_EQ(info.inPlacePair, 0u);
        EXPECT_NE(info.flags & clap::kAudioPortIsMain, 0u);
        EXPECT_NE(info.flags & clap::kAudioPortSupports64Bits, 0u);
        EXPECT_GT(std::strlen(info.name), 0u);
        EXPECT_FALSE(p.ports->get(p.plugin, 1, isInput, &info));
        EXPECT_FALSE(p.ports->get(p.plugin, 0, isInput, nullptr));
    }
}

// ------------------------------------------------------------------ parameters

TEST_F(ClapTest, DryWetIsTheOneAutomatableParameter) {
    ClapInstance p(clapModule());
    ASSERT_NE(p.params, nullptr);
    ASSERT_EQ(p.params->count(p.plugin), 2u);
    clap::ParamInfo info{};
    ASSERT_TRUE(p.params->getInfo(p.plugin, 0, &info));
    EXPECT_EQ(info.id, 0u);
    EXPECT_STREQ(info.name, "Dry/Wet");
    EXPECT_EQ(info.minValue, 0.0);
    EXPECT_EQ(info.maxValue, 1.0);
    EXPECT_EQ(info.defaultValue, 0.0);
    EXPECT_NE(info.flags & clap::kParamIsAutomatable, 0u);
    // For Dry/Wet only the listed bits are checked, so other flags may be added. The meter's flags
    // below must equal the read-only bit exactly, which also rules out automation.
    EXPECT_EQ(info.flags & (clap::kParamIsReadonly | clap::kParamIsHidden | clap::kParamIsStepped), 0u);
    // The second is the gain meter: read-only, in dB over the meter's range,
    // 0 dB before any block; nothing past it.
    ASSERT_TRUE(p.params->getInfo(p.plugin, 1, &info));
    EXPECT_EQ(info.id, 1u);
    EXPECT_STREQ(info.name, "Gain");
    EXPECT_EQ(info.minValue, -96.0);
    EXPECT_EQ(info.maxValue, 96.0);
    EXPECT_EQ(info.defaultValue, 0.0);
    EXPECT_EQ(info.flags, static_cast<std::uint32_t>(clap::kParamIsReadonly));
    EXPECT_FALSE(p.params->getInfo(p.plugin, 2, &info));
    EXPECT_FALSE(p.params->getInfo(p.plugin, 0, nullptr));
    EXPECT_EQ(p.dryWet(), 0.0);
    // Starts outside both parameters' expected answers, so a getValue that reports success without
    // writing anything is caught.
    double value = -1.0;
    EXPECT_TRUE(p.params->getValue(p.plugin, 1, &value));
    EXPECT_EQ(value, 0.0);
    char text[32];
    EXPECT_TRUE(p.params->valueToText(p.plugin, 1, -18.06, text, sizeof text));
    EXPECT_STREQ(text, "-18.1 dB");
    // The very text that valueToText has just produced is refused here: a read-only parameter has
    // no text a user could enter. The text itself shows the rounding to one decimal, -18.06
    // becoming -18.1.
    EXPECT_FALSE(p.params->textToValue(p.plugin, 1, "-18.1 dB", &value));
    EXPECT_FALSE(p.params->getValue(p.plugin, 2, &value));
    EXPECT_FALSE(p.params->getValue(p.plugin, 0, nullptr));
}

// The same value shows the same text as the VST 2.4 display, and reads back
// to a value that shows it again.
TEST_F(ClapTest, ValueTextMatchesTheVst2DisplayAndReadsBack) {
    ClapInstance p(clapModule());
    VstInstance vst;
    ASSERT_NE(vst.effect, nullptr);
    // Besides round values, the list holds 0.99999994f, the largest float below 1, and 1e-38f,
    // which is subnormal. Widening a float to double is exact, so both plug-ins are asked about
    // the same number.
    for (float v : {0.0f, 1.0f, 0.5f, 0.625f, 1.0f / 3.0f, 0.1f, 0.999f, 0.99999994f, 1e-7f, 1e-38f, 0.7f}) {
        char text[64];
        ASSERT_TRUE(p.params->valueToText(p.plugin, 0, static_cast<double>(v), text, sizeof text));
        EXPECT_EQ(std::string(text), vst.display(v)) << v;
        double back = -1.0;
        ASSERT_TRUE(p.params->textToValue(p.plugin, 0, text, &back)) << text;
        char again[64];
        // The texts are compared and not the numbers, because a short decimal text cannot hold a
        // value such as 1/3 exactly. What counts is that entering the shown text does not change
        // what is shown.
        ASSERT_TRUE(p.params->valueToText(p.plugin, 0, back, again, sizeof again));
        EXPECT_STREQ(again, text);
    }
}

TEST_F(ClapTest, TextToValueTable) {
    ClapInstance p(clapModule());
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Numbers outside the range are accepted and clamped, so "7.5" gives 1 and "-3" gives 0.
    // Surrounding spaces are allowed. Anything that is not wholly a plain decimal number is
    // refused, including "nan" and the exponent form "1e5".
    for (const Case& c : {Case{"0.500000", true, 0.5}, Case{" 0.25 ", true, 0.25}, Case{"1", true, 1.0},
                          Case{"7.5", true, 1.0}, Case{"-3", true, 0.0}, Case{"0", true, 0.0}, Case{"", false, 0},
                          Case{"abc", false, 0}, Case{"0.5x", false, 0}, Case{".", false, 0}, Case{"nan", false, 0},
                          Case{"1e5", false, 0}}) {
        double value = -1.0;
        EXPECT_EQ(p.params->textToValue(p.plugin, 0, c.text, &value), c.ok) << c.text;
        // The value is compared only after a success. What a refused conversion leaves in `value`
        // is not laid down here.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    double value = 0.0;
    // "0.5" is a valid text for parameter 0, so it is the parameter that is refused here: index 1
    // is the read-only meter.
    EXPECT_FALSE(p.params->textToValue(p.plugin, 1, "0.5", &value));
    EXPECT_FALSE(p.params->textToValue(p.plugin, 0, nullptr, &value));
    EXPECT_FALSE(p.params->textToValue(p.plugin, 0, "0.5", nullptr));
}

TEST_F(ClapTest, ValueTextIsCutToTheHostsBuffer) {
    ClapInstance p(clapModule());
    // Four bytes hold three characters and the terminator, so 0.625 is shown as "0.6". The buffer
    // starts without any terminator, so the one that EXPECT_STREQ relies on has to come from
    // valueToText.
    char text[4] = {'x', 'x', 'x', 'x'};
    ASSERT_TRUE(p.params->valueToText(p.plugin, 0, 0.625, text, sizeof text));
    EXPECT_STREQ(text, "0.6");
    // With a capacity of 0 there is no room even for the terminator, so the call must fail instead
    // of reporting an empty text.
    EXPECT_FALSE(p.params->valueToText(p.plugin, 0, 0.625, text, 0));
    EXPECT_FALSE(p.params->valueToText(p.plugin, 0, 0.625, nullptr, 16));
    EXPECT_FALSE(p.params->valueToText(p.plugin, 7, 0.625, text, sizeof text));
}

// The first two events carry the same time, so their order in the list decides and 0.75 stays.
// Each later event has some reason to be passed over, and most of them would leave a different
// value or read out of bounds if that reason were missed.
TEST_F(ClapTest, FlushAppliesTheLastDryWetAndSkipsTheRest) {
    ClapInstance p(clapModule());
    EventList events;
    events.addParamValue(0, 0.25);
    events.addParamValue(0, 0.75);
    events.addParamValue(1, 0.5);                       // no such parameter
    events.addParamValue(0, 0.125, 0, 7);               // another event space
    clap::ParamModEvent mod{};
    mod.header = {sizeof mod, 0, clap::kCoreEventSpace, clap::kEventParamMod, 0};
    // A modulation is an offset on top of the parameter and not a new value for it. Taking it for
    // a change of the parameter would move the result away from 0.75.
    mod.amount = 0.5;
    events.add(mod);
    clap::ParamGestureEvent gesture{{sizeof gesture, 0, clap::kCoreEventSpace, clap::kEventParamGestureEnd, 0}, 0};
    events.add(gesture);
    clap::NoteEvent note{{sizeof note, 0, clap::kCoreEventSpace, clap::kEventNoteOn, 0}, 1, 0, 0, 60, 1.0};
    events.add(note);
    clap::EventHeader unknown{sizeof unknown, 0, clap::kCoreEventSpace, 999, 0};
    events.add(unknown);
    // Claims to be a parameter value but is only as long as its header. The size has to be checked
    // before the cast to the full event, or the value would be read from memory behind the record.
    clap::EventHeader truncated{sizeof truncated, 0, clap::kCoreEventSpace, clap::kEventParamValue, 0};
    events.add(truncated);
    p.params->flush(p.plugin, events.get(), droppingOutput());
    EXPECT_EQ(p.dryWet(), 0.75);
    // Both lists may be absent. The call then has nothing to apply and must keep the value.
    p.params->flush(p.plugin, nullptr, nullptr);
    EXPECT_EQ(p.dryWet(), 0.75);

    // Values outside the declared range are mended into it.
    struct Case {
        double sent;
        double kept;
    };
    // NaN compares false with both limits, so an ordinary clamp can let it through; it has to end
    // up as 0. The last case shows that the value is kept as a float: 0.3 comes back as 0.3f
    // widened to double, which is not the same double as 0.3.
    for (const Case& c : {Case{1.5, 1.0}, Case{-0.25, 0.0}, Case{std::nan(""), 0.0},
                          Case{std::numeric_limits<double>::infinity(), 1.0}, Case{1e300, 1.0}, Case{0.3, 0.3f}}) {
        events.clear();
        events.addParamValue(0, c.sent);
        p.params->flush(p.plugin, events.get(), droppingOutput());
        EXPECT_EQ(p.dryWet(), c.kept) << c.sent;
    }
}

// ------------------------------------------------------------------ state

std::vector<std::uint8_t> floatBytes(float value) {
    // Copies the float's representation in the machine's own byte order, which is how the chunk
    // holds it. Going through memcpy keeps the sign of -0 and the bits of a NaN.
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Sends the change through flush, which works without activating the instance. A value that came
// from a float reads back exactly, so the callers can compare with ==.
void setDryWet(ClapInstance& p, double value) {
    EventList events;
    events.addParamValue(0, value);
    p.params->flush(p.plugin, events.get(), droppingOutput());
}

TEST_F(ClapTest, StateIsTheVst2ChunkAndSurvivesShortWrites) {
    VstInstance vst;
    ASSERT_NE(vst.effect, nullptr);
    for (float v : {0.0f, 0.375f, 1.0f, 0.99999994f}) {
        vst.effect->setParameter(vst.effect, 0, v);
        void* chunk = nullptr;
        const VstIntPtr size = vst.effect->dispatcher(vst.effect, effGetChunk, 0, 0, &chunk, 0.0f);
        // Checked fatally because the size is used next to copy the chunk. The chunk's memory
        // belongs to the plug-in, so its bytes are copied before the effect is used again.
        ASSERT_EQ(size, 4);
        const std::vector<std::uint8_t> vstBytes(static_cast<std::uint8_t*>(chunk),
                                                 static_cast<std::uint8_t*>(chunk) + size);
        // The number of bytes the stream moves in one call. With 3, the four state bytes take two
        // calls of 3 and 1, so save and load have to go on from where the last call stopped. With
        // 4096 a single call is enough.
        for (std::size_t chunkSize : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{4096}}) {
            ClapInstance p(clapModule());
            setDryWet(p, static_cast<double>(v));
            MemoryOutputStream out(StreamScript{chunkSize});
            ASSERT_TRUE(p.state->save(p.plugin, out.get()));
            EXPECT_EQ(out.bytes, vstBytes) << v << " in pieces of " << chunkSize;

            // A second instance, which has never been given `v`, so the value it reports has to
            // come from the saved bytes.
            ClapInstance q(clapModule());
            MemoryInputStream in(out.bytes, StreamScript{chunkSize});
            ASSERT_TRUE(q.state->load(q.plugin, in.get()));
            EXPECT_EQ(q.dryWet(), static_cast<double>(v));
        }
    }
}

TEST_F(ClapTest, SavingToAFailingStreamAnswersFalse) {
    ClapInstance p(clapModule());
    setDryWet(p, 0.5);
    // The stream takes one byte per call, so these points stand for a failure on the first byte,
    // on the second and on the very last one. Having written three of four bytes is still a failed
    // save.
    for (std::size_t failAt : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        MemoryOutputStream out(StreamScript{1, failAt});
        EXPECT_FALSE(p.state->save(p.plugin, out.get())) << failAt;
    }
    // Reports no error but makes no progress. A save that simply repeats until everything is
    // written would never return, so an answer of 0 has to count as a failure.
    clap::OutputStream stalled{nullptr, [](const clap::OutputStream*, const void*, std::uint64_t) -> std::int64_t {
                                   return 0;
                               }};
    EXPECT_FALSE(p.state->save(p.plugin, &stalled));
    // Claims to have written one byte more than it was given. Subtracting that from an unsigned
    // count of remaining bytes would wrap around, so the answer has to be checked against the
    // request.
    clap::OutputStream boasting{nullptr, [](const clap::OutputStream*, const void*, std::uint64_t size) {
                                    return static_cast<std::int64_t>(size + 1);
                                }};
    EXPECT_FALSE(p.state->save(p.plugin, &boasting));
    // A stream record without its function. The pointer has to be tested before the call.
    clap::OutputStream noWrite{nullptr, nullptr};
    EXPECT_FALSE(p.state->save(p.plugin, &noWrite));
    EXPECT_FALSE(p.state->save(p.plugin, nullptr));
}

TEST_F(ClapTest, ShortOrFailingLoadsChangeNothing) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        StreamScript script;
    };
    const std::vector<std::uint8_t> good = floatBytes(0.25f);
    // The script gives the bytes per call, then the point of failure, then the point where the
    // data ends. So {1, 2} hands over two single bytes and fails, while {1, SIZE_MAX, 1} never
    // fails but runs out after one byte. Both have to be refused, since the state needs four.
    for (const Case& c : {Case{"empty", {}, {}}, Case{"three bytes", {good.begin(), good.begin() + 3}, {}},
                          Case{"three bytes one at a time", {good.begin(), good.begin() + 3}, {1}},
                          Case{"fails at once", good, {4, 0}}, Case{"fails after two", good, {1, 2}},
                          Case{"ends after one", good, {1, SIZE_MAX, 1}}}) {
        ClapInstance p(clapModule());
        // Differs from the 0.25 in the stream, so a load that applies its value before it has all
        // four bytes, or falls back to the default, shows up below.
        setDryWet(p, 0.625);
        MemoryInputStream in(c.bytes, c.script);
        EXPECT_FALSE(p.state->load(p.plugin, in.get())) << c.what;
        EXPECT_EQ(p.dryWet(), 0.625) << c.what;
    }
    ClapInstance p(clapModule());
    setDryWet(p, 0.625);
    clap::InputStream noRead{nullptr, nullptr};
    EXPECT_FALSE(p.state->load(p.plugin, &noRead));
    EXPECT_FALSE(p.state->load(p.plugin, nullptr));
    // Claims more bytes than were asked for and writes none of them. Accepting that answer would
    // turn an unfilled buffer into the new Dry/Wet value.
    clap::InputStream boasting{nullptr, [](const clap::InputStream*, void*, std::uint64_t size) {
                                   return static_cast<std::int64_t>(size + 1);
                               }};
    EXPECT_FALSE(p.state->load(p.plugin, &boasting));
    EXPECT_EQ(p.dryWet(), 0.625);
}

TEST_F(ClapTest, LoadedStatesAreMendedAsTheVst2ChunkIs) {
    VstInstance vst;
    ASSERT_NE(vst.effect, nullptr);
    for (float v : {std::nanf(""), -1.0f, 2.0f, std::numeric_limits<float>::infinity(), -0.0f, 1e-30f, 0.5f}) {
        std::vector<std::uint8_t> bytes = floatBytes(v);
        bytes.push_back(0xee);  // anything after the four bytes is not read
        ClapInstance p(clapModule());
        MemoryInputStream in(bytes, StreamScript{1});
        ASSERT_TRUE(p.state->load(p.plugin, in.get())) << v;
        // The size passed is 4 although the vector now holds five bytes, so both plug-ins work
        // from the same four.
        vst.effect->dispatcher(vst.effect, effSetChunk, 0, 4, bytes.data(), 0.0f);
        const float vstValue = vst.effect->getParameter(vst.effect, 0);
        const auto clapValue = static_cast<float>(p.dryWet());
        // Compares bits because == would call -0 and 0 equal and would call a NaN different from
        // itself. Both plug-ins have to mend a value to the same representation.
        EXPECT_EQ(std::memcmp(&clapValue, &vstValue, sizeof vstValue), 0) << v;
    }
}

// ------------------------------------------------------------------ processing

// Renders the whole table through a fresh pair of instances on a fresh
// thread, so each is the first of its module there and both draw the same
// generator seeds. The CLAP instance is activated with a maximum of 512
// frames: the longer blocks check that it renders them in one piece. Where
// the CLAP host activates the plug-in again or resets it, the sound starts
// over: the VST 2.4 side goes on with a fresh instance (made on a fresh
// thread, so it draws the same seeds) at the Dry/Wet value of the moment.
template <typename Sample>
void renderBoth(bool inPlace, double rate, double cycleRate, std::vector<Sample>& clapOut, std::vector<Sample>& vstOut,
                bool& clapOk) {
    const std::size_t total = tableLength();
    // Different seeds give the two channels different signals, so swapped channels cannot go
    // unnoticed. The output vectors hold the whole left channel followed by the whole right one,
    // hence twice the length.
    const std::vector<Sample> inL = testSignal<Sample>(total, 0x9e3779b97f4a7c15ull);
    const std::vector<Sample> inR = testSignal<Sample>(total, 0xd1b54a32d192ed03ull);
    clapOut.assign(2 * total, Sample(0));
    vstOut.assign(2 * total, Sample(0));
    // Collects the answers of the CLAP calls for the caller, as a fatal assertion inside the
    // worker would only leave the lambda. Once it is false, the `clapOk &&` in front of the later
    // calls keeps them from running.
    clapOk = true;
    // Only the construction happens on the extra thread. The join makes sure the instance is
    // complete before it is handed to the worker, which then does all the rendering with it.
    const auto freshVst = [] {
        std::unique_ptr<VstInstance> made;
        std::thread([&] { made = std::make_unique<VstInstance>(); }).join();
        return made;
    };
    std::thread worker([&] {
        ClapInstance p(clapModule());
        std::unique_ptr<VstInstance> vst = freshVst();
        // The order matters: the pointers are tested before they are used, and startProcessing
        // runs only after a successful activate. On a refusal the outputs stay all zeros and only
        // `clapOk` tells the caller why.
        if (p.plugin == nullptr || vst->effect == nullptr || !p.plugin->activate(p.plugin, rate, 1, 512) ||
            !p.plugin->startProcessing(p.plugin)) {
            clapOk = false;
            return;
        }
        float dryWet = 0.0f;
        // Each side gets its own copy of the input, since rendering in place overwrites it. With
        // shared buffers the second plug-in would be fed the first one's output.
        std::vector<Sample> cl = inL, cr = inR, vl = inL, vr = inR;
        std::vector<Sample> col(total), cor(total), vol(total), vor(total);
        std::size_t at = 0;
        EventList events;
        for (const Block& b : blockTable()) {
            if (b.cycle) {
                // CLAP wants processing stopped before deactivation, and a new sample rate can
                // only be given by activating again. Every later block then runs at `cycleRate`.
                p.plugin->stopProcessing(p.plugin);
                p.plugin->deactivate(p.plugin);
                clapOk = clapOk && p.plugin->activate(p.plugin, cycleRate, 1, 512);
                clapOk = clapOk && p.plugin->startProcessing(p.plugin);
            }
            if (b.reset) {
                p.plugin->reset(p.plugin);
            }
            if (b.cycle || b.reset) {
                vst = freshVst();
                // `dryWet` still holds the value from the blocks before this one. The changes that
                // belong to this block are applied further down, on both sides.
                vst->effect->setParameter(vst->effect, 0, dryWet);
            }
            events.clear();
            // The changes are placed on successive frames, but the VST 2.4 side below gets only
            // the last of them, before it renders. With values 0.2 and 0.9, events go out at
            // frames 0 and 1 while the reference renders the whole block at 0.9. Equal output
            // therefore means that the last change in a block applies to all of it.
            for (std::size_t k = 0; k < b.dryWets.size(); ++k) {
                events.addParamValue(0, static_cast<double>(b.dryWets[k]), static_cast<std::uint32_t>(k));
                events.addParamValue(3, 0.5, static_cast<std::uint32_t>(k));  // no such parameter
            }
            // In place, the output pointers are the input pointers. Otherwise they lead to
            // separate buffers at the same offset, so block after block fills the full length.
            Sample* out[2] = {inPlace ? cl.data() + at : col.data() + at, inPlace ? cr.data() + at : cor.data() + at};
            // Every block is handed over with all constant bits set; near-silence
            // becomes noise, so a rendered block clears them.
            std::uint64_t constantMask = 0;
            clapOk = clapOk && processBlock(p.plugin, cl.data() + at, cr.data() + at, out[0], out[1], b.frames,
                                            events.get(), &constantMask) == clap::kProcessContinue;
            clapOk = clapOk && constantMask == 0;

            if (!b.dryWets.empty()) {
                dryWet = b.dryWets.back();
                vst->effect->setParameter(vst->effect, 0, dryWet);
            }
            Sample* vin[2] = {vl.data() + at, vr.data() + at};
            Sample* vout[2] = {inPlace ? vl.data() + at : vol.data() + at, inPlace ? vr.data() + at : vor.data() + at};
            vst2host::process(vst->effect, vin, vout, static_cast<VstInt32>(b.frames));
            at += b.frames;
        }
        p.plugin->stopProcessing(p.plugin);
        p.plugin->deactivate(p.plugin);
        // In place, the result lies where the input was; otherwise it is in the separate output
        // buffers.
        const auto& cL = inPlace ? cl : col;
        const auto& cR = inPlace ? cr : cor;
        const auto& vL = inPlace ? vl : vol;
        const auto& vR = inPlace ? vr : vor;
        std::copy(cL.begin(), cL.end(), clapOut.begin());
        std::copy(cR.begin(), cR.end(), clapOut.begin() + static_cast<std::ptrdiff_t>(total));
        std::copy(vL.begin(), vL.end(), vstOut.begin());
        std::copy(vR.begin(), vR.end(), vstOut.begin() + static_cast<std::ptrdiff_t>(total));
    });
    // The worker uses this function's locals and the caller's vectors by reference, so it has to
    // end before they are read or go out of scope.
    worker.join();
}

// At each rate the host activates the plug-in with, and another one after
// each deactivation in the run.
template <typename Sample>
void expectBitIdentical(bool inPlace) {
    // The two rates of a pair differ, so a coefficient left over from the first activation would
    // spoil the blocks after a deactivation.
    const struct {
        double rate;
        double cycleRate;
    } rates[] = {{48000.0, 44100.0}, {44100.0, 96000.0}, {96000.0, 192000.0}};
    for (const auto& [rate, cycleRate] : rates) {
        SCOPED_TRACE(rate);
        std::vector<Sample> clapOut, vstOut;
        bool ok = false;
        renderBoth<Sample>(inPlace, rate, cycleRate, clapOut, vstOut, ok);
        // Ends the comparison here, because after a refused call the vectors may both be all zeros
        // and would look identical.
        ASSERT_TRUE(ok) << "a call was refused, or a block claimed a constant channel";
        ASSERT_EQ(clapOut.size(), vstOut.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < clapOut.size(); ++i) {
            // Compares representations, so a zero with the other sign counts as a difference as
            // well. The differences are counted instead of reported one by one, as one early
            // deviation can carry on through thousands of samples.
            if (std::memcmp(&clapOut[i], &vstOut[i], sizeof(Sample)) != 0) {
                ++differing;
            }
        }
        EXPECT_EQ(differing, 0u) << "of " << clapOut.size() << " samples";
        // The run must not be trivially silent or a copy of its input.
        std::size_t nonZero = 0;
        for (Sample s : clapOut) {
            if (s != Sample(0)) {
                ++nonZero;
            }
        }
        // Two silent renders would also be bit-identical. More than half of the samples have to be
        // non-zero for the equality above to mean anything.
        EXPECT_GT(nonZero, clapOut.size() / 2);
    }
}

TEST_F(ClapTest, Render32BitsEqualsVst2BitForBit) {
    expectBitIdentical<float>(false);
}
TEST_F(ClapTest, Render32BitsInPlaceEqualsVst2BitForBit) {
    expectBitIdentical<float>(true);
}
TEST_F(ClapTest, Render64BitsEqualsVst2BitForBit) {
    expectBitIdentical<double>(false);
}
TEST_F(ClapTest, Render64BitsInPlaceEqualsVst2BitForBit) {
    expectBitIdentical<double>(true);
}

// ------------------------------------------------------------------ bad host behaviour

TEST_F(ClapTest, BadProcessCallsAnswerErrorAndTouchNothing) {
    ClapInstance p(clapModule());
    float l[8] = {0.5f, -0.5f, 0.25f, 1, 1, 1, 1, 1};
    float r[8] = {0.5f, -0.5f, 0.25f, 1, 1, 1, 1, 1};
    float ol[8] = {}, orr[8] = {};
    // Not yet activated.
    EXPECT_EQ(processBlock(p.plugin, l, r, ol, orr, 8, nullptr), clap::kProcessError);
    EXPECT_FALSE(p.plugin->startProcessing(p.plugin));
    // A refused activation must leave the instance inactive and usable, since the next valid
    // activate on it has to succeed.
    EXPECT_FALSE(p.plugin->activate(p.plugin, 0.0, 1, 512));
    EXPECT_FALSE(p.plugin->activate(p.plugin, std::nan(""), 1, 512));
    // The maximum of 8 frames is the length of the arrays, so the blocks below are valid apart
    // from the one thing each case spoils.
    ASSERT_TRUE(p.plugin->activate(p.plugin, 48000.0, 1, 8));
    ASSERT_TRUE(p.plugin->startProcessing(p.plugin));
    EXPECT_EQ(p.plugin->process(p.plugin, nullptr), clap::kProcessError);
    EXPECT_EQ(p.plugin->process(nullptr, nullptr), clap::kProcessError);

    float* channels[2] = {l, r};
    float* outs[2] = {ol, orr};
    float* holes[2] = {l, nullptr};
    struct Case {
        const char* what;
        // Changes one detail of an otherwise valid call. It receives the process record, the input
        // buffer and the output buffer, in that order.
        std::function<void(clap::Process&, clap::AudioBuffer&, clap::AudioBuffer&)> spoil;
    };
    const std::vector<Case> cases = {
        {"no inputs", [](clap::Process& b, clap::AudioBuffer&, clap::AudioBuffer&) { b.audioInputsCount = 0; }},
        {"no outputs", [](clap::Process& b, clap::AudioBuffer&, clap::AudioBuffer&) { b.audioOutputsCount = 0; }},
        {"null inputs", [](clap::Process& b, clap::AudioBuffer&, clap::AudioBuffer&) { b.audioInputs = nullptr; }},
        {"null outputs", [](clap::Process& b, clap::AudioBuffer&, clap::AudioBuffer&) { b.audioOutputs = nullptr; }},
        {"mono input", [](clap::Process&, clap::AudioBuffer& i, clap::AudioBuffer&) { i.channelCount = 1; }},
        {"mono output", [](clap::Process&, clap::AudioBuffer&, clap::AudioBuffer& o) { o.channelCount = 1; }},
        {"no channel arrays",
         [](clap::Process&, clap::AudioBuffer& i, clap::AudioBuffer&) { i.samples32 = nullptr; }},
        {"a null channel",
         [&holes](clap::Process&, clap::AudioBuffer& i, clap::AudioBuffer&) { i.samples32 = holes; }},
        {"mixed precisions",
         [](clap::Process&, clap::AudioBuffer&, clap::AudioBuffer& o) {
             o.samples32 = nullptr;
             // Static because the buffer record keeps these pointers after the lambda has
             // returned, and process reads them only then. The input stays in 32 bits, so the two
             // sides disagree.
             static double d[8];
             static double* dd[2] = {d, d};
             o.samples64 = dd;
         }},
        {"a block beyond any buffer",
         [](clap::Process& b, clap::AudioBuffer&, clap::AudioBuffer&) { b.framesCount = 0x80000000u; }},
    };
    for (const Case& c : cases) {
        // The records are built again for each case, so one case's damage cannot reach the next.
        clap::AudioBuffer in{channels, nullptr, 2, 0, 0};
        clap::AudioBuffer out{outs, nullptr, 2, 0, 0};
        // A steady time of -1 means that the host has none. There is no transport and there are no
        // event lists, and each direction has one port.
        clap::Process block{-1, 8, nullptr, &in, &out, 1, 1, nullptr, nullptr};
        c.spoil(block, in, out);
        EXPECT_EQ(p.plugin->process(p.plugin, &block), clap::kProcessError) << c.what;
        // `ol` began as zeros and no earlier call was allowed to render, so any other value means
        // that a refused block was partly written.
        for (float s : ol) {
            EXPECT_EQ(s, 0.0f) << c.what;
        }
    }
    // An event list without functions is no list.
    clap::InputEvents broken{nullptr, nullptr, nullptr};
    EXPECT_EQ(processBlock(p.plugin, l, r, ol, orr, 8, &broken), clap::kProcessContinue);
    // An empty block carries events only.
    EventList events;
    events.addParamValue(0, 0.5);
    // With 0 frames the missing channel pointers are no error, so the length has to be looked at
    // before the buffers. The Dry/Wet change in the list still counts.
    EXPECT_EQ(processBlock<float>(p.plugin, nullptr, nullptr, nullptr, nullptr, 0, events.get()),
              clap::kProcessContinue);
    EXPECT_EQ(p.dryWet(), 0.5);
    p.plugin->stopProcessing(p.plugin);
    p.plugin->deactivate(p.plugin);
    // The second call finds the instance already inactive and must do nothing.
    p.plugin->deactivate(p.plugin);
    p.plugin->onMainThread(p.plugin);
}

// Every extension function given a plug-in record it did not make, or none.
TEST_F(ClapTest, NullPluginPointersAreRefused) {
    ClapInstance p(clapModule());
    // All its members are null, including the pointer to the plug-in's own data. A function that
    // tests only the record's address would go on to follow that null pointer.
    const clap::Plugin stranger{};
    for (const clap::Plugin* bad : {static_cast<const clap::Plugin*>(nullptr), &stranger}) {
        clap::AudioPortInfo port{};
        clap::ParamInfo info{};
        double value = 0.0;
        char text[16];
        EXPECT_EQ(p.ports->count(bad, true), 0u);
        EXPECT_FALSE(p.ports->get(bad, 0, true, &port));
        EXPECT_EQ(p.params->count(bad), 0u);
        EXPECT_FALSE(p.params->getInfo(bad, 0, &info));
        EXPECT_FALSE(p.params->getValue(bad, 0, &value));
        EXPECT_FALSE(p.params->valueToText(bad, 0, 0.5, text, sizeof text));
        EXPECT_FALSE(p.params->textToValue(bad, 0, "0.5", &value));
        p.params->flush(bad, nullptr, nullptr);
        // The streams here are in working order, so false can only be the answer to the plug-in
        // pointer.
        MemoryOutputStream out;
        EXPECT_FALSE(p.state->save(bad, out.get()));
        MemoryInputStream in(floatBytes(0.5f));
        EXPECT_FALSE(p.state->load(bad, in.get()));
        EXPECT_EQ(p.plugin->getExtension(bad, clap::kExtParams), nullptr);
        EXPECT_FALSE(p.plugin->init(bad));
        EXPECT_FALSE(p.plugin->activate(bad, 48000.0, 1, 512));
        EXPECT_FALSE(p.plugin->startProcessing(bad));
        // These functions return nothing, so the check is that they come back at all. Destroying a
        // record the module did not make must free nothing, and `p` is still destroyed as usual at
        // the end.
        p.plugin->stopProcessing(bad);
        p.plugin->deactivate(bad);
        p.plugin->reset(bad);
        p.plugin->destroy(bad);
    }
}

// ------------------------------------------------------------------ mono tracks and Brimtone Steady

constexpr char kSteadyId[] = "com.marrowlynx.brimtone-steady";

// Stereo (the default), mono to stereo and mono, each reported through
// audio-ports once selected; selecting is refused while active.
TEST_F(ClapTest, PortsConfigurationsForMonoTracks) {
    ClapInstance p(clapModule());
    const auto* configs = p.extension<clap::PluginAudioPortsConfig>(clap::kExtAudioPortsConfig);
    ASSERT_NE(configs, nullptr);
    ASSERT_EQ(configs->count(p.plugin), 3u);
    const struct {
        std::uint32_t in, out;
    } expected[] = {{2, 2}, {1, 2}, {1, 1}};
    for (std::uint32_t i = 0; i < 3; ++i) {
        clap::AudioPortsConfig config{};
        ASSERT_TRUE(configs->get(p.plugin, i, &config));
        EXPECT_EQ(config.id, i);
        EXPECT_EQ(config.inputPortCount, 1u);
        EXPECT_EQ(config.outputPortCount, 1u);
        EXPECT_TRUE(config.hasMainInput && config.hasMainOutput);
        EXPECT_EQ(config.mainInputChannelCount, expected[i].in);
        EXPECT_EQ(config.mainOutputChannelCount, expected[i].out);
        EXPECT_STREQ(config.mainInputPortType, expected[i].in == 1 ? "mono" : "stereo");
        // Selected inside the loop, so the port queries that follow have to describe the new
        // layout at once, before any activation.
        ASSERT_TRUE(configs->select(p.plugin, config.id));
        for (bool isInput : {true, false}) {
            clap::AudioPortInfo info{};
            ASSERT_TRUE(p.ports->get(p.plugin, 0, isInput, &info));
            EXPECT_EQ(info.channelCount, isInput ? expected[i].in : expected[i].out);
            // Sharing a buffer is offered only when both sides have the same number of channels.
            // From mono to stereo, one input channel cannot be the memory of two outputs, so the
            // port names no partner.
            EXPECT_EQ(info.inPlacePair, expected[i].in == expected[i].out ? 0u : clap::kInvalidId);
        }
    }
    clap::AudioPortsConfig none{};
    EXPECT_FALSE(configs->get(p.plugin, 3, &none));
    EXPECT_FALSE(configs->select(p.plugin, 3));
    // Index 3 was refused just before; going back to 0 shows that a selection still works. It also
    // makes the later request for 2 a real change, which is refused because the plug-in is active
    // by then.
    ASSERT_TRUE(configs->select(p.plugin, 0));
    ASSERT_TRUE(p.plugin->activate(p.plugin, 48000.0, 1, 512));
    EXPECT_FALSE(configs->select(p.plugin, 2));
    p.plugin->deactivate(p.plugin);
}

// Renders one channel per entry of `in` through a fresh thread's first
// instance of `id` in the ports configuration `config`, in blocks of
// `lengths` (repeated), Dry/Wet 0.7 from the first block.
template <typename Sample>
std::vector<std::vector<Sample>> renderConfigured(const char* id, clap::Id config,
                                                  const std::vector<std::vector<Sample>>& in,
                                                  std::uint32_t outChannels, const std::vector<std::uint32_t>& lengths,
                                                  std::uint32_t maxFrames) {
    // The first channel sets the length for all of them, so `in` needs at least one channel and
    // the others must be no shorter.
    const std::size_t total = in[0].size();
    std::vector<std::vector<Sample>> out(outChannels, std::vector<Sample>(total));
    // A failed ASSERT in here leaves only the lambda. The function then still returns `out`, with
    // zeros wherever nothing was rendered, and the test is already marked as failed.
    std::thread([&] {
        hostkit::claphost::Instance p(clapModule(), testHost(), id);
        ASSERT_NE(p.plugin, nullptr);
        const auto* configs = p.extension<clap::PluginAudioPortsConfig>(clap::kExtAudioPortsConfig);
        ASSERT_TRUE(configs->select(p.plugin, config));
        ASSERT_TRUE(p.plugin->activate(p.plugin, 48000.0, 1, maxFrames));
        ASSERT_TRUE(p.plugin->startProcessing(p.plugin));
        EventList events;
        events.addParamValue(0, 0.7);
        hostkit::claphost::BlockRecords<Sample> records(static_cast<std::uint32_t>(in.size()), outChannels);
        std::size_t at = 0;
        for (std::size_t i = 0; at < total; ++i) {
            // The lengths repeat and the last block is cut to what is left. With 5000 frames and
            // {512, 1, 333, 64}, five rounds of 910 cover 4550 frames, and the next block of 512
            // is cut to 450.
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(lengths[i % lengths.size()], total - at));
            std::vector<Sample*> inPtr, outPtr;
            // The process record takes pointers to mutable samples even for inputs. The outputs
            // have memory of their own here, so the inputs serve only for reading.
            for (const auto& channel : in) inPtr.push_back(const_cast<Sample*>(channel.data()) + at);
            for (auto& channel : out) outPtr.push_back(channel.data() + at);
            // Only the first block carries the event. The later ones get no list at all and have
            // to go on at 0.7.
            records.set(inPtr.data(), outPtr.data(), n, at == 0 ? events.get() : nullptr);
            records.output.constantMask = ~std::uint64_t{0};
            ASSERT_EQ(p.plugin->process(p.plugin, &records.process), clap::kProcessContinue);
            EXPECT_EQ(records.output.constantMask, 0u) << "an output claimed to be constant";
            at += n;
        }
        p.plugin->stopProcessing(p.plugin);
        p.plugin->deactivate(p.plugin);
    }).join();
    return out;
}

template <typename Sample>
bool sameBits(const std::vector<Sample>& a, const std::vector<Sample>& b) {
    // The sizes are compared first, as memcmp reads `a.size()` samples from both vectors.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Sample)) == 0;
}

// A mono input feeds both channels of the renderer: mono in and stereo out
// is the stereo render of the input on both channels; a mono output is that
// render's left channel.
template <typename Sample>
void checkMonoConfigurations() {
    const std::vector<Sample> x = testSignal<Sample>(5000, 77);
    const std::vector<std::uint32_t> blocks = {512, 1, 333, 64};
    // All three renders use the same signal, block lengths and maximum, and each runs on its own
    // fresh thread. That leaves the ports configuration as the only difference between them.
    const auto stereo = renderConfigured<Sample>(kClapPluginId, 0, {x, x}, 2, blocks, 512);
    const auto monoToStereo = renderConfigured<Sample>(kClapPluginId, 1, {x}, 2, blocks, 512);
    const auto mono = renderConfigured<Sample>(kClapPluginId, 2, {x}, 1, blocks, 512);
    EXPECT_TRUE(sameBits(monoToStereo[0], stereo[0]) && sameBits(monoToStereo[1], stereo[1]));
    EXPECT_TRUE(sameBits(mono[0], stereo[0]));
    // If left and right came out alike, the checks above could not notice swapped channels or a
    // mono output taken from the right one.
    EXPECT_FALSE(sameBits(stereo[0], stereo[1])) << "the channels' own noise must tell them apart";
}

TEST_F(ClapTest, MonoConfigurationsRenderTheStereoRenderOfTheInput) {
    checkMonoConfigurations<float>();
    checkMonoConfigurations<double>();
}

// A mono output has room for activate's maximum: a longer block is refused.
TEST_F(ClapTest, MonoOutputRefusesBlocksBeyondTheMaximum) {
    ClapInstance p(clapModule());
    const auto* configs = p.extension<clap::PluginAudioPortsConfig>(clap::kExtAudioPortsConfig);
    ASSERT_TRUE(configs->select(p.plugin, 2));
    ASSERT_TRUE(p.plugin->activate(p.plugin, 48000.0, 1, 64));
    ASSERT_TRUE(p.plugin->startProcessing(p.plugin));
    // The output is filled with 7, which tells a block that was refused from one that was
    // rendered. Both vectors have room for 65 frames, so it is the plug-in's limit that is tested
    // and not the size of the host's buffers.
    std::vector<float> in(65, 0.5f), out(65, 7.0f);
    float* inPtr[1] = {in.data()};
    float* outPtr[1] = {out.data()};
    hostkit::claphost::BlockRecords<float> records(1, 1);
    records.set(inPtr, outPtr, 65, nullptr);
    EXPECT_EQ(p.plugin->process(p.plugin, &records.process), clap::kProcessError);
    EXPECT_EQ(out[0], 7.0f);
    // Exactly the maximum is still accepted, and by the same instance, so a refusal must not leave
    // it unable to process.
    records.set(inPtr, outPtr, 64, nullptr);
    EXPECT_EQ(p.plugin->process(p.plugin, &records.process), clap::kProcessContinue);
    EXPECT_NE(out[0], 7.0f);
    p.plugin->stopProcessing(p.plugin);
    p.plugin->deactivate(p.plugin);
}

TEST_F(ClapTest, SteadyReportsItsLatencyAndTail) {
    hostkit::claphost::Instance p(clapModule(), testHost(), kSteadyId);
    ASSERT_NE(p.plugin, nullptr);
    EXPECT_STREQ(p.plugin->descriptor->name, "Brimtone Steady");
    ASSERT_TRUE(p.plugin->activate(p.plugin, 48000.0, 1, 512));
    // Asked while active, as a host does. The tail equals the latency because the last 512 input
    // frames are still on their way when the input ends.
    EXPECT_EQ(p.extension<clap::PluginLatency>(clap::kExtLatency)->get(p.plugin), 512u);
    EXPECT_EQ(p.extension<clap::PluginTail>(clap::kExtTail)->get(p.plugin), 512u);
    p.plugin->deactivate(p.plugin);
}

// Whatever blocks the host sends, Brimtone Steady's output is Brimtone's
// render in 512-frame blocks, 512 frames late, with exact zeros before it.
template <typename Sample>
void checkSteadyBlockPatterns() {
    const std::size_t total = 6000;
    const std::vector<Sample> l = testSignal<Sample>(total, 5);
    const std::vector<Sample> r = testSignal<Sample>(total, 6);
    // 6000 frames make eleven blocks of 512 and a last one of 368. That short block covers frames
    // 5632 to 5999.
    const auto reference = renderConfigured<Sample>(kClapPluginId, 0, {l, r}, 2, {512}, 512);
    std::vector<std::vector<Sample>> expected(2, std::vector<Sample>(total, Sample(0)));
    for (std::size_t c = 0; c < 2; ++c) {
        // Shifts the reference by 512 frames and drops its last 512, which would fall beyond the
        // end. Only reference frames 0 to 5487 are compared, so its shorter last block plays no
        // part. The first 512 expected frames keep the zeros they were made with.
        std::copy(reference[c].begin(), reference[c].end() - 512, expected[c].begin() + 512);
    }
    // The lengths lie below, just below, at and above the inner 512 frames, and some do not divide
    // them. The varying list adds up to 3882, so its second round is cut short inside the 2048
    // block, at 1817 frames.
    const struct {
        const char* name;
        std::vector<std::uint32_t> blocks;
    } cases[] = {{"1", {1}},     {"7", {7}},       {"64", {64}},     {"511", {511}},
                 {"512", {512}}, {"1000", {1000}}, {"4096", {4096}}, {"varying", {1, 300, 2048, 17, 512, 5, 999}}};
    for (const auto& c : cases) {
        // The maximum of 4096 covers the longest block in the table. The delay has to stay at 512
        // although this maximum is eight times as large.
        const auto got = renderConfigured<Sample>(kSteadyId, 0, {l, r}, 2, c.blocks, 4096);
        EXPECT_TRUE(sameBits(got[0], expected[0]) && sameBits(got[1], expected[1])) << "blocks of " << c.name;
    }
}

TEST_F(ClapTest, SteadyGivesBrimtonesRenderAt512FramesForEveryBlockPattern) {
    checkSteadyBlockPatterns<float>();
    checkSteadyBlockPatterns<double>();
}

}  // namespace
}  // namespace brimtone::test
