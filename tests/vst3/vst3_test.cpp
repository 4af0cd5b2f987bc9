// The VST3 module loaded as a host loads it, through our own interface
// layer: the factory and its class, the interfaces an instance answers,
// buses, the parameter and its text, state in our four bytes and in the
// VST 2.4 program and bank forms, processing, and bad calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/plugin_core.h"
#include "hostkit/vst3_host.h"
#include "vst3/interface/vst3_gui.h"

namespace brimtone::test {
namespace {

using namespace hostkit::vst3host;

Module& module() {
    static Module loaded(BRIMTONE_VST3_PATH);
    return loaded;
}

// The class ID Steinberg's guideline derives for a VST3 plug-in replacing a
// VST 2 one: "VST", the four-character ID, the lower-cased name's first
// nine characters (NUL-padded); as text, two hex digits per byte.
std::string guidelineClassIdText() {
    std::string bytes = "VST";
    bytes += "brmt";
    std::string name = "Brimtone";
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    name.resize(9, '\0');
    bytes += name;
    std::string text;
    for (char c : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
        text += digits;
    }
    return text;
}

// The text form of a class ID as the module lays it out on this platform
// (Windows keeps the first three fields least significant byte first).
std::string classIdText(const char* cid) {
    const auto* b = reinterpret_cast<const unsigned char*>(cid);
#if defined(_WIN32)
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
#else
    const int order[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
#endif
    std::string text;
    for (int i : order) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", b[i]);
        text += digits;
    }
    return text;
}

std::vector<std::uint8_t> floatBytes(float value) {
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

float stateOf(Instance& instance) {
    MemoryStream out;
    EXPECT_EQ(instance.component->getState(&out), kResultOk);
    EXPECT_EQ(out.bytes.size(), 4u);
    float value = -1.0f;
    if (out.bytes.size() == 4) {
        std::memcpy(&value, out.bytes.data(), 4);
    }
    return value;
}

TEST(Vst3Factory, DescribesOneAudioModuleClass) {
    IPluginFactory* factory = module().factory;
    ASSERT_NE(factory, nullptr) << module().library.error();
    FactoryInfo info{};
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "marrowlynx");
    EXPECT_EQ(info.flags & FactoryInfo::kUnicode, FactoryInfo::kUnicode);
    ASSERT_EQ(factory->countClasses(), 1);

    ClassInfo plain{};
    ASSERT_EQ(factory->getClassInfo(0, &plain), kResultOk);
    EXPECT_STREQ(plain.category, "Audio Module Class");
    EXPECT_STREQ(plain.name, "Brimtone");
    EXPECT_EQ(plain.cardinality, kManyInstances);
    EXPECT_EQ(classIdText(plain.cid), guidelineClassIdText());
    EXPECT_EQ(guidelineClassIdText(), "56535462726D746272696D746F6E6500");

    void* object = nullptr;
    ASSERT_EQ(factory->queryInterface(kIPluginFactory2Iid.data(), &object), kResultOk);
    auto* factory2 = static_cast<IPluginFactory2*>(object);
    ClassInfo2 info2{};
    ASSERT_EQ(factory2->getClassInfo2(0, &info2), kResultOk);
    EXPECT_EQ(std::memcmp(info2.cid, plain.cid, 16), 0);
    EXPECT_STREQ(info2.subCategories, "Fx|Dynamics");
    EXPECT_STREQ(info2.vendor, "marrowlynx");
    EXPECT_STREQ(info2.version, BRIMTONE_VERSION_TEXT);
    factory2->release();

    ASSERT_EQ(factory->queryInterface(kIPluginFactory3Iid.data(), &object), kResultOk);
    auto* factory3 = static_cast<IPluginFactory3*>(object);
    ClassInfoW infoW{};
    ASSERT_EQ(factory3->getClassInfoUnicode(0, &infoW), kResultOk);
    EXPECT_EQ(std::memcmp(infoW.cid, plain.cid, 16), 0);
    EXPECT_EQ(ascii(infoW.name, 64), "Brimtone");
    EXPECT_EQ(ascii(infoW.vendor, 64), "marrowlynx");
    EXPECT_EQ(ascii(infoW.version, 64), BRIMTONE_VERSION_TEXT);
    EXPECT_EQ(factory3->setHostContext(nullptr), kResultOk);
    factory3->release();
}

TEST(Vst3Factory, RefusesBadCalls) {
    IPluginFactory* factory = module().factory;
    ASSERT_NE(factory, nullptr);
    ClassInfo info{};
    const std::array<char8, 16> cid = module().classId();
    const Uid unknown = makeUid(0x12345678, 0x9ABCDEF0, 0x0FEDCBA9, 0x87654321);
    void* object = &info;
    EXPECT_EQ(factory->getFactoryInfo(nullptr), kInvalidArgument);
    EXPECT_EQ(factory->getClassInfo(1, &info), kInvalidArgument);
    EXPECT_EQ(factory->getClassInfo(-1, &info), kInvalidArgument);
    EXPECT_EQ(factory->getClassInfo(0, nullptr), kInvalidArgument);
    EXPECT_EQ(factory->createInstance(nullptr, kIComponentIid.data(), &object), kInvalidArgument);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory->createInstance(cid.data(), nullptr, &object), kInvalidArgument);
    EXPECT_EQ(factory->createInstance(cid.data(), kIComponentIid.data(), nullptr), kInvalidArgument);
    object = &info;
    EXPECT_EQ(factory->createInstance(unknown.data(), kIComponentIid.data(), &object), kNoInterface);
    EXPECT_EQ(object, nullptr);
    object = &info;
    EXPECT_EQ(factory->createInstance(cid.data(), unknown.data(), &object), kNoInterface);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory->queryInterface(unknown.data(), &object), kNoInterface);
    EXPECT_EQ(factory->queryInterface(kIComponentIid.data(), &object), kNoInterface);
    EXPECT_EQ(factory->queryInterface(kIPluginFactoryIid.data(), nullptr), kInvalidArgument);
}

// Which interfaces an instance answers, and through which view.
TEST(Vst3Instance, AnswersItsInterfacesOnly) {
    Instance instance(module());
    ASSERT_TRUE(instance.ready());
    struct Case {
        const Uid* iid;
        bool answered;
    };
    const Uid unknown = makeUid(0x12345678, 0x9ABCDEF0, 0x0FEDCBA9, 0x87654321);
    const Case cases[] = {
        {&kFUnknownIid, true},           {&kIPluginBaseIid, true},        {&kIComponentIid, true},
        {&kIAudioProcessorIid, true},    {&kIEditControllerIid, true},    {&kIConnectionPointIid, false},
        {&kIProcessContextRequirementsIid, true},
        {&kIPluginFactoryIid, false},    {&kIBStreamIid, false},          {&kIParameterChangesIid, false},
        {&kIComponentHandlerIid, false}, {&unknown, false},
    };
    FUnknown* views[] = {instance.component, instance.processor, instance.controller};
    for (FUnknown* view : views) {
        for (const Case& c : cases) {
            void* object = &instance;
            const tresult result = view->queryInterface(c.iid->data(), &object);
            if (c.answered) {
                EXPECT_EQ(result, kResultOk);
                ASSERT_NE(object, nullptr);
                static_cast<FUnknown*>(object)->release();
            } else {
                EXPECT_EQ(result, kNoInterface);
                EXPECT_EQ(object, nullptr);
            }
        }
        void* object = nullptr;
        EXPECT_EQ(view->queryInterface(nullptr, &object), kInvalidArgument);
        EXPECT_EQ(view->queryInterface(kIComponentIid.data(), nullptr), kInvalidArgument);
    }
    // Every view is the same object with one count: two more references
    // taken and given back leave it alive.
    EXPECT_EQ(instance.component->addRef(), 4u);
    EXPECT_EQ(instance.controller->release(), 3u);
    char8 controllerId[16];
    EXPECT_EQ(instance.component->getControllerClassId(controllerId), kResultFalse);
    EXPECT_EQ(instance.component->getControllerClassId(nullptr), kInvalidArgument);
}

// Hosts of SDK 3.7 and later ask which process-context fields a processor
// reads, and refuse a class of that era that does not say; Brimtone reads
// none of them.
TEST(Vst3Instance, NeedsNothingOfTheProcessContext) {
    Instance instance(module());
    ASSERT_TRUE(instance.ready());
    const auto flags = instance.processContextRequirements();
    ASSERT_TRUE(flags.has_value());
    EXPECT_EQ(*flags, 0u);
}

TEST(Vst3Instance, HasOneStereoInputAndOutput) {
    Instance instance(module());
    ASSERT_TRUE(instance.ready());
    IComponent* c = instance.component;
    EXPECT_EQ(c->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(c->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(c->getBusCount(kEvent, kInput), 0);
    EXPECT_EQ(c->getBusCount(kEvent, kOutput), 0);
    EXPECT_EQ(c->getBusCount(kAudio, 2), 0);
    for (BusDirection dir : {kInput, kOutput}) {
        BusInfo bus{};
        ASSERT_EQ(c->getBusInfo(kAudio, dir, 0, bus), kResultOk);
        EXPECT_EQ(bus.mediaType, kAudio);
        EXPECT_EQ(bus.direction, dir);
        EXPECT_EQ(bus.channelCount, 2);
        EXPECT_EQ(bus.busType, kMain);
        EXPECT_EQ(bus.flags & BusInfo::kDefaultActive, BusInfo::kDefaultActive);
        EXPECT_FALSE(ascii(bus.name, 128).empty());
        EXPECT_EQ(c->activateBus(kAudio, dir, 0, 1), kResultOk);
        SpeakerArrangement arrangement = 0;
        EXPECT_EQ(instance.processor->getBusArrangement(dir, 0, arrangement), kResultOk);
        EXPECT_EQ(arrangement, kArrangementStereo);
        EXPECT_EQ(instance.processor->getBusArrangement(dir, 1, arrangement), kInvalidArgument);
    }
    struct BadBus {
        MediaType type;
        BusDirection dir;
        int32 index;
    };
    for (const BadBus& bad : {BadBus{kAudio, kInput, 1}, BadBus{kAudio, kOutput, -1}, BadBus{kEvent, kInput, 0},
                              BadBus{kAudio, 2, 0}, BadBus{7, kOutput, 0}}) {
        BusInfo bus{};
        EXPECT_EQ(c->getBusInfo(bad.type, bad.dir, bad.index, bus), kInvalidArgument);
        EXPECT_EQ(c->activateBus(bad.type, bad.dir, bad.index, 1), kInvalidArgument);
    }
    SpeakerArrangement arrangement = 0;
    EXPECT_EQ(instance.processor->getBusArrangement(5, 0, arrangement), kInvalidArgument);
}

// Stereo, mono in with stereo out, and mono in and out, each reported back
// through getBusArrangement and getBusInfo; a refused arrangement leaves the
// one taken before.
TEST(Vst3Instance, AcceptsStereoAndMonoArrangements) {
    Instance instance(module());
    ASSERT_TRUE(instance.ready());
    struct Case {
        std::vector<SpeakerArrangement> ins, outs;
        tresult expected;
        int32 inChannels, outChannels;  // the buses afterwards
    };
    const SpeakerArrangement stereo = kArrangementStereo;
    const SpeakerArrangement mono = kArrangementMono;
    const SpeakerArrangement surround = 0x3F;
    const Case cases[] = {
        {{stereo}, {stereo}, kResultOk, 2, 2},
        {{mono}, {mono}, kResultOk, 1, 1},
        {{stereo}, {mono}, kResultFalse, 1, 1},
        {{mono}, {stereo}, kResultOk, 1, 2},
        {{surround}, {surround}, kResultFalse, 1, 2},
        {{kArrangementEmpty}, {stereo}, kResultFalse, 1, 2},
        {{}, {stereo}, kResultFalse, 1, 2},
        {{stereo}, {}, kResultFalse, 1, 2},
        {{stereo, stereo}, {stereo}, kResultFalse, 1, 2},
        {{stereo}, {stereo, stereo}, kResultFalse, 1, 2},
        {{stereo}, {stereo}, kResultOk, 2, 2},
    };
    for (const Case& c : cases) {
        std::vector<SpeakerArrangement> ins = c.ins, outs = c.outs;
        EXPECT_EQ(instance.processor->setBusArrangements(ins.empty() ? nullptr : ins.data(),
                                                         static_cast<int32>(ins.size()),
                                                         outs.empty() ? nullptr : outs.data(),
                                                         static_cast<int32>(outs.size())),
                  c.expected);
        for (const BusDirection dir : {kInput, kOutput}) {
            const int32 channels = dir == kInput ? c.inChannels : c.outChannels;
            SpeakerArrangement arrangement = 0;
            EXPECT_EQ(instance.processor->getBusArrangement(dir, 0, arrangement), kResultOk);
            EXPECT_EQ(arrangement, channels == 1 ? mono : stereo);
            BusInfo bus{};
            EXPECT_EQ(instance.component->getBusInfo(kAudio, dir, 0, bus), kResultOk);
            EXPECT_EQ(bus.channelCount, channels);
        }
    }
    // Not while switched on: the buses' shape would change under the host.
    ASSERT_TRUE(instance.start(kSample32, 64, 48000.0));
    SpeakerArrangement in = mono, out = mono;
    EXPECT_EQ(instance.processor->setBusArrangements(&in, 1, &out, 1), kResultFalse);
    instance.processor->setProcessing(0);
    instance.component->setActive(0);
    EXPECT_EQ(instance.processor->setBusArrangements(nullptr, 1, nullptr, 1), kResultFalse);
    EXPECT_EQ(instance.processor->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(instance.processor->canProcessSampleSize(kSample64), kResultTrue);
    EXPECT_EQ(instance.processor->canProcessSampleSize(2), kResultFalse);
    EXPECT_EQ(instance.processor->canProcessSampleSize(-1), kResultFalse);
    EXPECT_EQ(instance.processor->getLatencySamples(), 0u);
    EXPECT_EQ(instance.processor->getTailSamples(), 0u);
    ProcessSetup bad{kRealtime, 3, 512, 48000.0};
    EXPECT_EQ(instance.processor->setupProcessing(bad), kResultFalse);
}

TEST(Vst3Controller, DescribesDryWet) {
    Instance instance(module());
    ASSERT_TRUE(instance.ready());
    IEditController* ec = instance.controller;
    ASSERT_EQ(ec->getParameterCount(), 2);
    ParameterInfo info{};
    ASSERT_EQ(ec->getParameterInfo(0, info), kResultOk);
    EXPECT_EQ(info.id, 0u);
    EXPECT_EQ(ascii(info.title, 128), "Dry/Wet");
    EXPECT_EQ(info.stepCount, 0);
    EXPECT_EQ(info.defaultNormalizedValue, 0.0);
    EXPECT_EQ(info.flags & ParameterInfo::kCanAutomate, ParameterInfo::kCanAutomate);
    EXPECT_EQ(info.flags & (ParameterInfo::kIsReadOnly | ParameterInfo::kIsHidden | ParameterInfo::kIsBypass), 0);
    // The gain meter: read-only, not automatable, in dB, 0 dB by default.
    ASSERT_EQ(ec->getParameterInfo(1, info), kResultOk);
    EXPECT_EQ(info.id, 1u);
    EXPECT_EQ(ascii(info.title, 128), "Gain");
    EXPECT_EQ(ascii(info.units, 128), "dB");
    EXPECT_EQ(info.flags, ParameterInfo::kIsReadOnly);
    EXPECT_EQ(ec->normalizedParamToPlain(1, info.defaultNormalizedValue), 0.0);
    EXPECT_EQ(ec->getParamNormalized(1), info.defaultNormalizedValue);
    EXPECT_EQ(ec->getParameterInfo(2, info), kInvalidArgument);
    EXPECT_EQ(ec->getParameterInfo(-1, info), kInvalidArgument);
    EXPECT_EQ(ec->getParamNormalized(0), 0.0);
#if defined(_WIN32)
    // On Windows the editor is there wherever user32 loads: a view, which
    // its last release frees.
    IPlugView* view = ec->createView("editor");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHwnd), kResultTrue);
    EXPECT_EQ(view->release(), 0u);
#else
    // Without an X display there is no view to make (the editor's own
    // tests open it on a private Xvfb).
    const char* display = std::getenv("DISPLAY");
    const std::string kept = display != nullptr ? display : "";
    unsetenv("DISPLAY");
    EXPECT_EQ(ec->createView("editor"), nullptr);
    if (display != nullptr) {
        setenv("DISPLAY", kept.c_str(), 1);
    }
#endif
    EXPECT_EQ(ec->setComponentHandler(nullptr), kResultOk);
}

// Display text is the core's, and reads back to a value that shows the
// same text.
TEST(Vst3Controller, ShowsAndReadsTheCoreText) {
    Instance instance(module());
    ASSERT_TRUE(instance.ready());
    IEditController* ec = instance.controller;
    for (float value : {0.0f, 0.625f, 1.0f, 0.123456789f, 1e-7f, 0.99999994f, 0.5f, 1.0f / 3.0f}) {
        String128 text{};
        ASSERT_EQ(ec->getParamStringByValue(0, static_cast<double>(value), text), kResultOk);
        const brimtone::DisplayText expected = brimtone::dryWetText(value);
        EXPECT_EQ(ascii(text, 128), std::string(expected.data())) << value;
        ParamValue back = -1.0;
        ASSERT_EQ(ec->getParamValueByString(0, text, back), kResultOk);
        String128 again{};
        ASSERT_EQ(ec->getParamStringByValue(0, back, again), kResultOk);
        EXPECT_EQ(ascii(again, 128), ascii(text, 128));
    }
    struct Parse {
        const char* text;
        bool ok;
        double value;
    };
    for (const Parse& p : {Parse{"0.5", true, 0.5}, Parse{" 0.25 ", true, 0.25}, Parse{"7", true, 1.0},
                           Parse{"-3", true, 0.0}, Parse{"wet", false, 0.0}, Parse{"", false, 0.0},
                           Parse{"nan", false, 0.0}}) {
        std::u16string text = utf16(p.text);
        ParamValue value = -1.0;
        EXPECT_EQ(ec->getParamValueByString(0, text.data(), value), p.ok ? kResultOk : kResultFalse) << p.text;
        if (p.ok) {
            EXPECT_EQ(value, p.value) << p.text;
        }
    }
    char16_t notAscii[] = {u'0', u'.', 0x0665, 0};
    ParamValue value = 0.0;
    EXPECT_EQ(ec->getParamValueByString(0, notAscii, value), kResultFalse);
    String128 text{};
    EXPECT_EQ(ec->getParamStringByValue(2, 0.5, text), kInvalidArgument);
    // The meter shows dB to a tenth.
    EXPECT_EQ(ec->getParamStringByValue(1, ec->plainParamToNormalized(1, -18.06), text), kResultOk);
    EXPECT_EQ(ascii(text, 128), "-18.1");
    EXPECT_EQ(ec->getParamStringByValue(0, 0.5, nullptr), kInvalidArgument);
    EXPECT_EQ(ec->getParamValueByString(0, nullptr, value), kInvalidArgument);
    EXPECT_EQ(ec->getParamValueByString(3, text, value), kInvalidArgument);
    // One object, one value: what the host sets on the controller is what
    // the next block renders with and what the state saves.
    EXPECT_EQ(ec->setParamNormalized(0, 0.75), kResultOk);
    EXPECT_EQ(ec->getParamNormalized(0), 0.75);
    EXPECT_EQ(stateOf(instance), 0.75f);
    EXPECT_EQ(ec->setParamNormalized(0, 4.0), kResultOk);
    EXPECT_EQ(ec->getParamNormalized(0), 1.0);
    // A host hands the meter's output values back to the controller: taken,
    // and nothing changes.
    EXPECT_EQ(ec->setParamNormalized(1, 0.9), kResultOk);
    EXPECT_EQ(ec->getParamNormalized(0), 1.0);
    EXPECT_EQ(ec->getParamNormalized(1), 0.5);
    EXPECT_EQ(ec->setParamNormalized(2, 0.5), kInvalidArgument);
    EXPECT_EQ(ec->normalizedParamToPlain(0, 0.3), 0.3);
    EXPECT_EQ(ec->plainParamToNormalized(0, 0.3), 0.3);
}

// The four state bytes go out and come back; the controller follows.
TEST(Vst3State, RoundTripsThroughTheCore) {
    Instance source(module());
    Instance target(module());
    ASSERT_TRUE(source.ready() && target.ready());
    for (float value : {0.625f, 0.0f, 1.0f, 0.3f, 1e-7f}) {
        ParamChanges changes;
        changes.add(0, 0, static_cast<double>(value));
        ASSERT_EQ(processBlock<float>(source.processor, nullptr, nullptr, 0, &changes), kResultOk);
        MemoryStream saved;
        ASSERT_EQ(source.component->getState(&saved), kResultOk);
        EXPECT_EQ(saved.bytes, floatBytes(value));
        MemoryStream forComponent(saved.bytes), forController(saved.bytes);
        ASSERT_EQ(target.component->setState(&forComponent), kResultOk);
        ASSERT_EQ(target.controller->setComponentState(&forController), kResultOk);
        EXPECT_EQ(stateOf(target), value);
        EXPECT_EQ(target.controller->getParamNormalized(0), static_cast<double>(value));
    }
    // The controller keeps no state of its own: it saves nothing, and what
    // a host hands back to it (even component bytes) changes nothing.
    MemoryStream controllerState;
    EXPECT_EQ(target.controller->getState(&controllerState), kResultOk);
    EXPECT_TRUE(controllerState.bytes.empty());
    MemoryStream otherBytes(floatBytes(0.875f));
    EXPECT_EQ(target.controller->setState(&otherBytes), kResultOk);
    EXPECT_EQ(stateOf(target), 1e-7f);
    EXPECT_EQ(target.controller->getState(nullptr), kInvalidArgument);
    EXPECT_EQ(target.controller->setState(nullptr), kInvalidArgument);
    EXPECT_EQ(source.component->getState(nullptr), kInvalidArgument);
    MemoryStream refusing;
    refusing.failWrites = true;
    EXPECT_EQ(source.component->getState(&refusing), kResultFalse);
}

// What a stream of bytes does to a state of 0.5: the value it leaves and
// the answer, for the component and (the value it shows) the controller.
struct StreamCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int32 readPiece;
    bool failReads;
    tresult expected;
    float value;
};

std::vector<std::uint8_t> readFixture(const char* name) {
    std::ifstream file(std::string(BRIMTONE_VST3_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(std::min(bytes.size(), size));
    return bytes;
}

TEST(Vst3State, TakesOurBytesAndVst2ProgramsAndBanks) {
    const auto program = readFixture("program-chunk.fxp");
    const auto bank = readFixture("bank-chunk.fxb");
    const auto parameters = readFixture("program-params.fxp");
    const auto foreign = readFixture("foreign-id.fxp");
    const auto paramBank = readFixture("bank-params.fxb");
    ASSERT_EQ(program.size(), 64u);
    ASSERT_EQ(bank.size(), 164u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::uint8_t> five = floatBytes(0.25f);
    five.push_back(0x7F);
    const StreamCase cases[] = {
        {"four bytes", floatBytes(0.75f), 1 << 30, false, kResultOk, 0.75f},
        {"four bytes, one at a time", floatBytes(0.125f), 1, false, kResultOk, 0.125f},
        {"five bytes: not our state", five, 1 << 30, false, kResultFalse, 0.5f},
        {"above 1", floatBytes(3.0f), 1 << 30, false, kResultOk, 1.0f},
        {"below 0", floatBytes(-2.0f), 1 << 30, false, kResultOk, 0.0f},
        {"NaN", floatBytes(nan), 1 << 30, false, kResultOk, 0.0f},
        {"empty", {}, 1 << 30, false, kResultFalse, 0.5f},
        {"three bytes", cut(floatBytes(0.75f), 3), 1 << 30, false, kResultFalse, 0.5f},
        {"failing", floatBytes(0.75f), 1 << 30, true, kInternalError, 0.5f},
        {"program chunk", program, 1 << 30, false, kResultOk, 0.625f},
        {"program chunk, 3 bytes at a time", program, 3, false, kResultOk, 0.625f},
        {"bank chunk", bank, 1 << 30, false, kResultOk, 0.375f},
        {"bank chunk, 7 bytes at a time", bank, 7, false, kResultOk, 0.375f},
        {"program parameters", parameters, 1 << 30, false, kResultOk, 0.25f},
        {"program saved at 0.25", readFixture("program-0.25.fxp"), 1 << 30, false, kResultOk, 0.25f},
        {"bank saved at 0.25", readFixture("bank-0.25.fxb"), 1 << 30, false, kResultOk, 0.25f},
        {"program saved at 0.25 behind VstW", readFixture("vstw-program-0.25.bin"), 1 << 30, false, kResultOk, 0.25f},
        {"bank saved at 0.25 behind VstW", readFixture("vstw-bank-0.25.bin"), 5, false, kResultOk, 0.25f},
        {"bank behind VstW, cut", cut(readFixture("vstw-bank-0.25.bin"), 170), 1 << 30, false, kResultFalse, 0.5f},
        {"another plug-in's program", foreign, 1 << 30, false, kResultFalse, 0.5f},
        {"bank of parameter programs", paramBank, 1 << 30, false, kResultFalse, 0.5f},
        {"program cut in the chunk", cut(program, 62), 1 << 30, false, kResultFalse, 0.5f},
        {"bank cut in the header", cut(bank, 100), 1 << 30, false, kResultFalse, 0.5f},
        {"bank cut before the chunk", cut(bank, 160), 1 << 30, false, kResultFalse, 0.5f},
        {"header only", cut(program, 4), 1 << 30, false, kResultFalse, 0.5f},
    };
    Instance instance(module());
    ASSERT_TRUE(instance.ready());
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream reset(floatBytes(0.5f));
        ASSERT_EQ(instance.component->setState(&reset), kResultOk);
        MemoryStream controllerReset(floatBytes(0.5f));
        ASSERT_EQ(instance.controller->setComponentState(&controllerReset), kResultOk);
        for (bool controller : {false, true}) {
            MemoryStream stream(c.bytes);
            stream.readPiece = c.readPiece;
            stream.failReads = c.failReads;
            if (controller) {
                EXPECT_EQ(instance.controller->setComponentState(&stream), c.expected);
                EXPECT_EQ(instance.controller->getParamNormalized(0), static_cast<double>(c.value));
            } else {
                EXPECT_EQ(instance.component->setState(&stream), c.expected);
                EXPECT_EQ(stateOf(instance), c.value);
            }
        }
    }
    EXPECT_EQ(instance.component->setState(nullptr), kInvalidArgument);
    EXPECT_EQ(instance.controller->setComponentState(nullptr), kInvalidArgument);
}

// Process calls a host should not make are refused or rendered safely;
// the buffers they point at are not touched when refused.
TEST(Vst3Process, RefusesOrSurvivesBadCalls) {
    Instance instance(module());
    ASSERT_TRUE(instance.ready());
    ASSERT_TRUE(instance.start(kSample32, 64, 48000.0));
    std::vector<float> l(256, 0.25f), r(256, -0.25f), ol(256, 7.0f), or_(256, 7.0f);
    float* in[2] = {l.data(), r.data()};
    float* out[2] = {ol.data(), or_.data()};
    float* halfOut[2] = {ol.data(), nullptr};

    AudioBusBuffers inputs{};
    AudioBusBuffers outputs{};
    ProcessData data{};
    const auto reset = [&] {
        inputs.numChannels = 2;
        inputs.channelBuffers32 = in;
        outputs.numChannels = 2;
        outputs.channelBuffers32 = out;
        data = ProcessData{};
        data.symbolicSampleSize = kSample32;
        data.numSamples = 32;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inputs;
        data.outputs = &outputs;
    };
    struct Case {
        const char* name;
        void (*spoil)(ProcessData&, AudioBusBuffers&, AudioBusBuffers&, float**);
    };
    const Case refused[] = {
        {"no inputs", [](ProcessData& d, AudioBusBuffers&, AudioBusBuffers&, float**) { d.numInputs = 0; }},
        {"null input buses", [](ProcessData& d, AudioBusBuffers&, AudioBusBuffers&, float**) { d.inputs = nullptr; }},
        {"mono input", [](ProcessData&, AudioBusBuffers& i, AudioBusBuffers&, float**) { i.numChannels = 1; }},
        {"mono output", [](ProcessData&, AudioBusBuffers&, AudioBusBuffers& o, float**) { o.numChannels = 1; }},
        {"null channel list", [](ProcessData&, AudioBusBuffers&, AudioBusBuffers& o, float**) { o.channelBuffers32 = nullptr; }},
        {"null channel", [](ProcessData&, AudioBusBuffers&, AudioBusBuffers& o, float** half) { o.channelBuffers32 = half; }},
        {"unknown sample size", [](ProcessData& d, AudioBusBuffers&, AudioBusBuffers&, float**) { d.symbolicSampleSize = 9; }},
    };
    for (const Case& c : refused) {
        reset();
        c.spoil(data, inputs, outputs, halfOut);
        EXPECT_EQ(instance.processor->process(data), kInvalidArgument) << c.name;
        EXPECT_EQ(ol[0], 7.0f) << c.name;
    }
    // A block in the other precision than the one set up, with buffers of
    // that precision and a value for Dry/Wet: nothing is read or written.
    {
        std::vector<double> dl(64, 0.25), dout(64, 7.0);
        double* din[2] = {dl.data(), dl.data()};
        double* douts[2] = {dout.data(), dout.data()};
        ParamChanges wet;
        wet.add(0, 0, 1.0);
        reset();
        data.symbolicSampleSize = kSample64;
        inputs.channelBuffers64 = din;
        outputs.channelBuffers64 = douts;
        data.inputParameterChanges = &wet;
        const float before = stateOf(instance);
        EXPECT_EQ(instance.processor->process(data), kInvalidArgument);
        EXPECT_EQ(dout[0], 7.0);
        EXPECT_EQ(ol[0], 7.0f);
        EXPECT_EQ(stateOf(instance), before);
    }
    // More samples than announced, a negative count, and a flush.
    for (int32 n : {256, -4, 0}) {
        reset();
        data.numSamples = n;
        EXPECT_EQ(instance.processor->process(data), kResultOk) << n;
    }
    EXPECT_NE(ol[255], 7.0f);
    // A queue for an unknown parameter, and one with no points, change nothing.
    ParamChanges changes;
    changes.add(5, 0, 0.9);
    int32 index = 0;
    changes.addParameterData(0, index);
    reset();
    data.inputParameterChanges = &changes;
    EXPECT_EQ(instance.processor->process(data), kResultOk);
    EXPECT_EQ(stateOf(instance), 0.0f);
    // Out-of-range and NaN values from a queue are mended.
    for (double v : {2.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 0.5}) {
        changes.clear();
        changes.add(0, 0, v);
        EXPECT_EQ(processBlock<float>(instance.processor, nullptr, nullptr, 0, &changes), kResultOk);
        EXPECT_EQ(stateOf(instance), brimtone::mendDryWet(static_cast<float>(v))) << v;
    }
    // Nothing resets on (de)activation or setup: the value stays.
    EXPECT_EQ(instance.processor->setProcessing(0), kResultOk);
    EXPECT_EQ(instance.component->setActive(0), kResultOk);
    EXPECT_TRUE(instance.start(kSample64, 16, 48000.0));
    EXPECT_EQ(stateOf(instance), 0.5f);
}

// Flushes (calls with no samples or no buffers, which only deliver
// parameter changes) leave the sound alone: a render with them between
// blocks equals one without. Switching processing or the component on
// starts the sound over, as the interface asks of setProcessing: each block
// after one sounds like a fresh instance's first block. "Dry/Wet" stays.
// A host may call either alone (setActive without setProcessing around it,
// or setProcessing(true) while already processing): each starts over itself.
TEST(Vst3Process, FlushesChangeNothingAndSwitchingOnStartsOver) {
    enum class Between {
        kNothing,
        kFlushes,
        kProcessingCycled,
        kActivationCycled,
        kActivationAlone,    // setActive off and on, no setProcessing at all
        kProcessingOnAlone,  // setProcessing(true) while processing, nothing else
    };
    std::vector<double> l(512), r(512);
    for (std::size_t i = 0; i < l.size(); ++i) {
        l[i] = std::sin(static_cast<double>(i) * 0.05) * (i < 256 ? 0.2 : 0.02);
        r[i] = -l[i];
    }
    // Blocks [first, last) of 128 frames, on a fresh thread's first instance.
    const auto render = [&](Between between, std::size_t first, std::size_t last) {
        std::vector<double> ol(512), or_(512);
        std::thread worker([&] {
            Instance instance(module());
            ASSERT_TRUE(instance.ready());
            ASSERT_TRUE(instance.start(kSample64, 512, 48000.0));
            ParamChanges changes;
            changes.add(0, 0, 0.8);
            for (std::size_t at = first * 128; at < last * 128; at += 128) {
                double* in[2] = {l.data() + at, r.data() + at};
                double* out[2] = {ol.data() + at, or_.data() + at};
                ASSERT_EQ(processBlock<double>(instance.processor, in, out, 128, at == first * 128 ? &changes : nullptr),
                          kResultOk);
                if (between == Between::kFlushes) {
                    ASSERT_EQ(processBlock<double>(instance.processor, in, out, 0, nullptr), kResultOk);
                    ASSERT_EQ(processBlock<double>(instance.processor, nullptr, nullptr, 64, nullptr), kResultOk);
                } else if (between == Between::kProcessingCycled) {
                    ASSERT_EQ(instance.processor->setProcessing(0), kResultOk);
                    ASSERT_EQ(instance.processor->setProcessing(1), kResultOk);
                } else if (between == Between::kActivationCycled) {
                    instance.processor->setProcessing(0);
                    instance.component->setActive(0);
                    ASSERT_TRUE(instance.start(kSample64, 128, 48000.0));
                } else if (between == Between::kActivationAlone) {
                    ASSERT_EQ(instance.component->setActive(0), kResultOk);
                    ASSERT_EQ(instance.component->setActive(1), kResultOk);
                } else if (between == Between::kProcessingOnAlone) {
                    ASSERT_EQ(instance.processor->setProcessing(1), kResultOk);
                }
            }
        });
        worker.join();
        std::vector<double> result(ol.begin() + static_cast<std::ptrdiff_t>(first * 128),
                                   ol.begin() + static_cast<std::ptrdiff_t>(last * 128));
        result.insert(result.end(), or_.begin() + static_cast<std::ptrdiff_t>(first * 128),
                      or_.begin() + static_cast<std::ptrdiff_t>(last * 128));
        return result;
    };
    const std::vector<double> plain = render(Between::kNothing, 0, 4);
    // Each block rendered first by a fresh instance.
    std::vector<double> restartedL, restartedR;
    for (std::size_t block = 0; block < 4; ++block) {
        const std::vector<double> one = render(Between::kNothing, block, block + 1);
        restartedL.insert(restartedL.end(), one.begin(), one.begin() + 128);
        restartedR.insert(restartedR.end(), one.begin() + 128, one.end());
    }
    std::vector<double> restarted = restartedL;
    restarted.insert(restarted.end(), restartedR.begin(), restartedR.end());
    ASSERT_EQ(plain.size(), 1024u);
    ASSERT_NE(std::memcmp(plain.data(), restarted.data(), plain.size() * sizeof(double)), 0)
        << "the signal must show a restart";
    const struct {
        const char* name;
        Between between;
        const std::vector<double>& expected;
    } cases[] = {{"flushes", Between::kFlushes, plain},
                 {"setProcessing off and on", Between::kProcessingCycled, restarted},
                 {"setActive off and on", Between::kActivationCycled, restarted},
                 {"setActive off and on without setProcessing", Between::kActivationAlone, restarted},
                 {"setProcessing(true) alone", Between::kProcessingOnAlone, restarted}};
    for (const auto& c : cases) {
        const std::vector<double> got = render(c.between, 0, 4);
        EXPECT_EQ(std::memcmp(got.data(), c.expected.data(), got.size() * sizeof(double)), 0) << c.name;
    }
}

// A block renders with the value at its start; a point later in the block
// (Ardour sends the next block's value at the block's length) takes effect
// from the next block, as a VST 2.4 host's setParameter between blocks.
TEST(Vst3Process, ALaterPointTakesEffectFromTheNextBlock) {
    std::vector<double> l(256), r(256);
    for (std::size_t i = 0; i < l.size(); ++i) {
        l[i] = std::sin(static_cast<double>(i) * 0.07) * 0.3;
        r[i] = -l[i];
    }
    // Two 128-frame blocks, with the queues each block's call carries.
    const auto render = [&](const std::vector<std::vector<std::pair<int32, double>>>& queues, double shownAfterFirst) {
        std::vector<double> ol(256), or_(256);
        std::thread([&] {
            Instance instance(module());
            ASSERT_TRUE(instance.ready());
            ASSERT_TRUE(instance.start(kSample64, 128, 48000.0));
            for (std::size_t block = 0; block < 2; ++block) {
                ParamChanges changes;
                for (const auto& [offset, value] : queues[block]) {
                    changes.add(0, offset, value);
                }
                double* in[2] = {l.data() + block * 128, r.data() + block * 128};
                double* out[2] = {ol.data() + block * 128, or_.data() + block * 128};
                ASSERT_EQ(processBlock<double>(instance.processor, in, out, 128, &changes), kResultOk);
                if (block == 0) {
                    EXPECT_EQ(instance.controller->getParamNormalized(0), shownAfterFirst);
                }
            }
        }).join();
        ol.insert(ol.end(), or_.begin(), or_.end());
        return ol;
    };
    const double shown03 = static_cast<double>(0.3f);
    const double shown09 = static_cast<double>(0.9f);
    const std::vector<double> ardourStyle = render({{{0, 0.3}, {128, 0.9}}, {}}, shown09);
    const std::vector<double> stepwise = render({{{0, 0.3}}, {{0, 0.9}}}, shown03);
    const std::vector<double> early = render({{{0, 0.9}}, {}}, shown09);
    EXPECT_EQ(std::memcmp(ardourStyle.data(), stepwise.data(), stepwise.size() * sizeof(double)), 0);
    EXPECT_NE(std::memcmp(ardourStyle.data(), early.data(), early.size() * sizeof(double)), 0);
}

// ---------------------------------------------------------------------------
// Mono tracks, and Brimtone Steady

Module& steadyModule() {
    static Module loaded(BRIMTONE_STEADY_VST3_PATH);
    return loaded;
}

// Buses of these channel counts, then active and processing.
bool startWith(Instance& instance, int32 inChannels, int32 outChannels, int32 sampleSize, int32 maxBlock) {
    SpeakerArrangement in = inChannels == 1 ? kArrangementMono : kArrangementStereo;
    SpeakerArrangement out = outChannels == 1 ? kArrangementMono : kArrangementStereo;
    ProcessSetup setup{kRealtime, sampleSize, maxBlock, 48000.0};
    return instance.processor->setBusArrangements(&in, 1, &out, 1) == kResultOk &&
           instance.processor->setupProcessing(setup) == kResultOk && instance.component->setActive(1) == kResultOk &&
           instance.processor->setProcessing(1) == kResultOk;
}

// Renders `in` (one channel per entry) in blocks of `lengths` (repeated),
// Dry/Wet 0.7, on a fresh thread's first instance of `module`.
template <typename Sample>
std::vector<std::vector<Sample>> renderChannels(Module& from, const std::vector<std::vector<Sample>>& in,
                                                int32 outChannels, const std::vector<int32>& lengths, int32 maxBlock) {
    const std::size_t total = in[0].size();
    std::vector<std::vector<Sample>> out(static_cast<std::size_t>(outChannels), std::vector<Sample>(total));
    std::thread([&] {
        Instance instance(from);
        ASSERT_TRUE(instance.ready());
        ASSERT_TRUE(startWith(instance, static_cast<int32>(in.size()), outChannels,
                              sizeof(Sample) == sizeof(float) ? kSample32 : kSample64, maxBlock));
        ParamChanges changes;
        changes.add(0, 0, 0.7);
        std::size_t at = 0;
        for (std::size_t i = 0; at < total; ++i) {
            const auto n = static_cast<int32>(std::min<std::size_t>(static_cast<std::size_t>(lengths[i % lengths.size()]),
                                                                    total - at));
            std::vector<Sample*> inPtr, outPtr;
            for (const auto& channel : in) inPtr.push_back(const_cast<Sample*>(channel.data()) + at);
            for (auto& channel : out) outPtr.push_back(channel.data() + at);
            BlockRecords<Sample> records(static_cast<int32>(in.size()), outChannels);
            records.set(inPtr.data(), outPtr.data(), n, at == 0 ? &changes : nullptr);
            ASSERT_EQ(instance.processor->process(records.data), kResultOk);
            EXPECT_EQ(records.outputBus.silenceFlags, 0u);
            at += static_cast<std::size_t>(n);
        }
    }).join();
    return out;
}

template <typename Sample>
std::vector<Sample> testChannel(std::size_t frames) {
    std::vector<Sample> s(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        s[i] = static_cast<Sample>(std::sin(static_cast<double>(i) * 0.031) * ((i / 700) % 2 == 0 ? 0.9 : 1e-3));
    }
    return s;
}

template <typename Sample>
bool sameBits(const std::vector<Sample>& a, const std::vector<Sample>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Sample)) == 0;
}

// A mono input feeds both channels of the renderer: mono in and stereo out
// is the stereo render of the input on both channels; a mono output is that
// render's left channel.
template <typename Sample>
void checkMonoLayouts() {
    const std::vector<Sample> x = testChannel<Sample>(5000);
    const std::vector<int32> blocks = {512, 1, 333, 64};
    const auto stereo = renderChannels<Sample>(module(), {x, x}, 2, blocks, 512);
    const auto monoToStereo = renderChannels<Sample>(module(), {x}, 2, blocks, 512);
    const auto mono = renderChannels<Sample>(module(), {x}, 1, blocks, 512);
    EXPECT_TRUE(sameBits(monoToStereo[0], stereo[0]) && sameBits(monoToStereo[1], stereo[1]));
    EXPECT_TRUE(sameBits(mono[0], stereo[0]));
    EXPECT_FALSE(sameBits(stereo[0], stereo[1])) << "the channels' own noise must tell them apart";
}

TEST(Vst3Mono, LayoutsRenderTheStereoRenderOfTheInput) {
    checkMonoLayouts<float>();
    checkMonoLayouts<double>();
}

// A mono output has room for blocks up to the size set up: a longer block is
// refused before anything is written.
TEST(Vst3Mono, LongerBlockThanSetUpIsRefused) {
    Instance instance(module());
    ASSERT_TRUE(instance.ready());
    ASSERT_TRUE(startWith(instance, 1, 1, kSample32, 64));
    std::vector<float> in(65, 0.5f), out(65, 7.0f);
    float* inPtr[1] = {in.data()};
    float* outPtr[1] = {out.data()};
    BlockRecords<float> records(1, 1);
    records.set(inPtr, outPtr, 65, nullptr);
    EXPECT_EQ(instance.processor->process(records.data), kInvalidArgument);
    EXPECT_EQ(out[0], 7.0f);
    records.set(inPtr, outPtr, 64, nullptr);
    EXPECT_EQ(instance.processor->process(records.data), kResultOk);
    EXPECT_NE(out[0], 7.0f);
}

TEST(Vst3Steady, OwnClassLatencyAndTail) {
    IPluginFactory* factory = steadyModule().factory;
    ASSERT_NE(factory, nullptr) << steadyModule().library.error();
    ASSERT_EQ(factory->countClasses(), 1);
    ClassInfo info{};
    ASSERT_EQ(factory->getClassInfo(0, &info), kResultOk);
    EXPECT_STREQ(info.name, "Brimtone Steady");
    // The same rule as Brimtone's: "VST", 'brms', "brimtone " (nine characters).
    EXPECT_EQ(classIdText(info.cid), "56535462726D736272696D746F6E6520");
    Instance instance(steadyModule());
    ASSERT_TRUE(instance.ready());
    EXPECT_EQ(instance.processor->getLatencySamples(), 512u);
    EXPECT_EQ(instance.processor->getTailSamples(), 512u);
}

// Whatever blocks the host sends, Brimtone Steady's output is Brimtone's
// render in 512-frame blocks, 512 frames late, with exact zeros before it.
template <typename Sample>
void checkSteadyBlockPatterns() {
    const std::size_t total = 6000;
    const std::vector<Sample> l = testChannel<Sample>(total);
    std::vector<Sample> r(l.rbegin(), l.rend());
    const auto reference = renderChannels<Sample>(module(), {l, r}, 2, {512}, 512);
    std::vector<std::vector<Sample>> expected(2, std::vector<Sample>(total, Sample(0)));
    for (std::size_t c = 0; c < 2; ++c) {
        std::copy(reference[c].begin(), reference[c].end() - 512, expected[c].begin() + 512);
    }
    const struct {
        const char* name;
        std::vector<int32> blocks;
    } cases[] = {{"1", {1}},     {"7", {7}},       {"64", {64}},     {"511", {511}},
                 {"512", {512}}, {"1000", {1000}}, {"4096", {4096}}, {"varying", {1, 300, 2048, 17, 512, 5, 999}}};
    for (const auto& c : cases) {
        const auto got = renderChannels<Sample>(steadyModule(), {l, r}, 2, c.blocks, 4096);
        EXPECT_TRUE(sameBits(got[0], expected[0]) && sameBits(got[1], expected[1])) << "blocks of " << c.name;
    }
}

TEST(Vst3Steady, EveryBlockPatternGivesBrimtonesRenderAt512Frames) {
    checkSteadyBlockPatterns<float>();
    checkSteadyBlockPatterns<double>();
}

}  // namespace
}  // namespace brimtone::test
