// Loads the built plug-in exactly as a host does (dlopen on Linux, LoadLibrary
// on Windows), and talks to it only through the AEffect record.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "hostkit/vst2_host.h"

namespace brimtone::test {
namespace {

using hostkit::vst2host::Library;

struct HostCall {
    AEffect* effect;
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    void* ptr;
    float opt;
};

std::vector<HostCall> hostCalls;
VstIntPtr versionAnswer = kVstVersion;

VstIntPtr VSTCALLBACK recordingHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                    float opt) {
    hostCalls.push_back(HostCall{effect, opcode, index, value, ptr, opt});
    return opcode == audioMasterVersion ? versionAnswer : 0;
}

Library& library() {
    static Library lib(BRIMTONE_PLUGIN_PATH);
    return lib;
}

// One instance for the duration of a test, closed at the end.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library().loaded()) << library().error();
        ASSERT_NE(library().pluginMain(), nullptr);
        hostCalls.clear();
        versionAnswer = kVstVersion;
        effect = library().pluginMain()(recordingHost);
        ASSERT_NE(effect, nullptr);
    }
    void TearDown() override {
        if (effect != nullptr) {
            EXPECT_EQ(dispatch(effClose), 1);
        }
    }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }

    // Runs a text opcode into a buffer pre-filled with guard bytes.
    std::string textAnswer(VstInt32 opcode, VstInt32 index, std::size_t size = 128, VstIntPtr* answer = nullptr) {
        std::string buffer(size, '\x7f');
        const VstIntPtr result = dispatch(opcode, index, 0, buffer.data());
        if (answer != nullptr) {
            *answer = result;
        }
        return buffer;
    }

    std::string display() { return textAnswer(effGetParamDisplay, 0).substr(0, 10); }

    float chunkRoundTrip(const void* bytes, VstIntPtr size) {
        dispatch(effSetChunk, 0, size, const_cast<void*>(bytes));
        return effect->getParameter(effect, 0);
    }

    AEffect* effect = nullptr;
};

std::string padded(const std::string& text, std::size_t limit) {
    std::string s = text;
    s.resize(limit + 1, '\0');
    return s + std::string(128 - limit - 1, '\x7f');
}

TEST_F(PluginTest, EntryPointCallsTheHostOnceForTheVersion) {
    ASSERT_EQ(hostCalls.size(), 1u);
    EXPECT_EQ(hostCalls[0].effect, nullptr);
    EXPECT_EQ(hostCalls[0].opcode, audioMasterVersion);
    EXPECT_EQ(hostCalls[0].index, 0);
    EXPECT_EQ(hostCalls[0].value, 0);
    EXPECT_EQ(hostCalls[0].ptr, nullptr);
    EXPECT_EQ(hostCalls[0].opt, 0.0f);

    // Nothing the host does afterwards makes the instance call back.
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(effSetBlockSize, 0, 512);
    dispatch(effMainsChanged, 0, 1);
    std::vector<float> l(64, 0.5f), r(64, -0.25f);
    float* io[2] = {l.data(), r.data()};
    effect->processReplacing(effect, io, io, 64);
    effect->setParameter(effect, 0, 0.5f);
    dispatch(effMainsChanged, 0, 0);
    for (VstInt32 op = 0; op < 80; ++op) {
        if (op == effClose || op == effGetChunk || op == effSetChunk || op == effGetSpeakerArrangement) {
            continue;
        }
        std::array<char, 256> scratch{};
        dispatch(op, 0, 0, scratch.data());
    }
    EXPECT_EQ(hostCalls.size(), 1u);
}

TEST_F(PluginTest, RecordAfterConstruction) {
    EXPECT_EQ(effect->magic, vstFourCC('V', 's', 't', 'P'));
    EXPECT_EQ(effect->numPrograms, 0);
    EXPECT_EQ(effect->numParams, 1);
    EXPECT_EQ(effect->numInputs, 2);
    EXPECT_EQ(effect->numOutputs, 2);
    EXPECT_EQ(effect->flags, 0x1030);
    EXPECT_EQ(effect->uniqueID, 0x62726d74);  // 'brmt'
    EXPECT_EQ(effect->version, 1);
    EXPECT_EQ(effect->ioRatio, 1.0f);
    EXPECT_NE(effect->object, nullptr);
    EXPECT_EQ(effect->user, nullptr);
    EXPECT_EQ(effect->initialDelay, 0);
    EXPECT_EQ(effect->resvd1, 0);
    EXPECT_EQ(effect->resvd2, 0);
    EXPECT_EQ(effect->realQualities, 0);
    EXPECT_EQ(effect->offQualities, 0);
    EXPECT_EQ(std::string(effect->future, sizeof effect->future), std::string(sizeof effect->future, '\0'));
    EXPECT_NE(effect->dispatcher, nullptr);
    EXPECT_NE(effect->process, nullptr);
    EXPECT_NE(effect->setParameter, nullptr);
    EXPECT_NE(effect->getParameter, nullptr);
    EXPECT_NE(effect->processReplacing, nullptr);
    EXPECT_NE(effect->processDoubleReplacing, nullptr);
}

TEST_F(PluginTest, DefaultAnswers) {
    struct Case {
        VstInt32 opcode;
        VstInt32 index;
        VstIntPtr value;
        VstIntPtr answer;
    };
    const Case cases[] = {
        {effOpen, 0, 0, 0},
        {effIdentify, 0, 0, 0x4E764566},
        {effGetVstVersion, 0, 0, 2400},
        {effGetProgram, 0, 0, 0},
        {effCanBeAutomated, 0, 0, 1},
        {effCanBeAutomated, 7, 0, 1},
        {effCanBeAutomated, -3, 0, 1},
        {effGetCurrentMidiProgram, 0, 0, -1},
        {effSetTotalSampleToProcess, 0, 1234, 1234},
        {effSetTotalSampleToProcess, 0, static_cast<VstIntPtr>(0x1'0000'0005LL), 5},
        {effSetTotalSampleToProcess, 0, static_cast<VstIntPtr>(0xffff'ffffLL), -1},
        {effMainsChanged, 0, 1, 0},
        {effMainsChanged, 0, 0, 0},
        {effSetSampleRate, 0, 0, 0},
        {effSetBlockSize, 0, 4096, 0},
        {effString2Parameter, 0, 0, 0},
        {effGetParameterProperties, 0, 0, 0},
        {effGetPlugCategory, 0, 0, 1},
        {effGetVendorVersion, 0, 0, 1000},
        {effGetTailSize, 0, 0, 0},
        {effEditGetRect, 0, 0, 0},
        {effProcessEvents, 0, 0, 0},
        {effSetProcessPrecision, 0, 1, 0},
        {effGetNumMidiInputChannels, 0, 0, 0},
        {effStartProcess, 0, 0, 0},
        {effStopProcess, 0, 0, 0},
        {effSetBypass, 0, 1, 0},
        {9999, 0, 0, 0},
        {-5, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dispatch(c.opcode, c.index, c.value), c.answer) << "opcode " << c.opcode;
    }

    // Programs: only a value below numPrograms (0), that is negative, is stored.
    EXPECT_EQ(dispatch(effSetProgram, 0, 3), 0);
    EXPECT_EQ(dispatch(effGetProgram), 0);
    EXPECT_EQ(dispatch(effSetProgram, 0, -2), 0);
    EXPECT_EQ(dispatch(effGetProgram), -2);

    // Speaker arrangement: both pointers the host passes are cleared.
    void* inArrangement = &inArrangement;
    void* outArrangement = &outArrangement;
    EXPECT_EQ(dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&inArrangement), &outArrangement),
              0);
    EXPECT_EQ(inArrangement, nullptr);
    EXPECT_EQ(outArrangement, nullptr);
}

TEST_F(PluginTest, IdentityTexts) {
    VstIntPtr answer = 0;
    EXPECT_EQ(textAnswer(effGetEffectName, 0, 128, &answer), padded("Brimtone", 32));
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(textAnswer(effGetVendorString, 0, 128, &answer), padded("marrowlynx", 64));
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(textAnswer(effGetProductString, 0, 128, &answer), padded("marrowlynx Brimtone", 64));
    EXPECT_EQ(answer, 1);
}

TEST_F(PluginTest, ParameterTextsForIndexZeroOnly) {
    VstIntPtr answer = -9;
    EXPECT_EQ(textAnswer(effGetParamName, 0, 128, &answer), padded("Dry/Wet", 8));
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(textAnswer(effGetParamLabel, 0, 128, &answer), padded("", 8));
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(textAnswer(effGetParamDisplay, 0, 128, &answer), padded("0.000000", 8));
    EXPECT_EQ(answer, 0);
    const std::string untouched(128, '\x7f');
    for (VstInt32 index : {1, 3, -1}) {
        EXPECT_EQ(textAnswer(effGetParamName, index), untouched);
        EXPECT_EQ(textAnswer(effGetParamLabel, index), untouched);
        EXPECT_EQ(textAnswer(effGetParamDisplay, index), untouched);
    }
}

TEST_F(PluginTest, ParameterDisplay) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, const char*> cases[] = {
        {0.0f, "0.000000"},        {0.5f, "0.500000"},     {1.0f, "1.000000"},       {0.123456789f, "0.123456"},
        {0.7f, "0.699999"},        {-0.0f, "0.000000"},    {150.0f, "150.0000"},     {-0.5f, "-0.50000"},
        {12345678.0f, "2345678."}, {1234567.0f, "1234567."}, {99999992.0f, "9999992."}, {-9999999.0f, "-999999."},
        {-123.25f, "-123.250"},    {nan, "0.000000"},      {1e-30f, "0.000000"},     {0.1f, "0.100000"},
        {0.3f, "0.300000"},        {0.99999994f, "0.999999"},
    };
    for (const auto& [value, text] : cases) {
        effect->setParameter(effect, 0, value);
        EXPECT_EQ(textAnswer(effGetParamDisplay, 0), padded(text, 8)) << value;
    }
    for (float huge : {1e8f, -1e7f, inf, -inf, 3e38f}) {
        effect->setParameter(effect, 0, huge);
        EXPECT_EQ(textAnswer(effGetParamDisplay, 0), padded("Huge!", 8)) << huge;
    }
}

TEST_F(PluginTest, ProgramName) {
    EXPECT_EQ(textAnswer(effGetProgramName, 0), padded("Default", 24));
    char longName[] = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
    EXPECT_EQ(dispatch(effSetProgramName, 0, 0, longName), 0);
    EXPECT_EQ(textAnswer(effGetProgramName, 0), padded("abcdefghijklmnopqrstuvwx", 24));
    char shortName[] = "Live";
    dispatch(effSetProgramName, 0, 0, shortName);
    EXPECT_EQ(textAnswer(effGetProgramName, 0), padded("Live", 24));
}

TEST_F(PluginTest, ParameterIsStoredAsPassed) {
    EXPECT_EQ(effect->getParameter(effect, 0), 0.0f);
    effect->setParameter(effect, 0, 1.5f);
    EXPECT_EQ(effect->getParameter(effect, 0), 1.5f);
    effect->setParameter(effect, 3, 0.25f);  // no such parameter: nothing stored
    EXPECT_EQ(effect->getParameter(effect, 0), 1.5f);
    EXPECT_EQ(effect->getParameter(effect, 3), 0.0f);
    EXPECT_EQ(effect->getParameter(effect, -1), 0.0f);
}

TEST_F(PluginTest, ChunkRoundTripAndRepair) {
    effect->setParameter(effect, 0, 1.5f);
    void* data = nullptr;
    ASSERT_EQ(dispatch(effGetChunk, 0, 0, &data), 4);
    ASSERT_NE(data, nullptr);
    float saved;
    std::memcpy(&saved, data, 4);
    EXPECT_EQ(saved, 1.5f);
    EXPECT_EQ(chunkRoundTrip(data, 4), 1.0f);  // repaired on the way in

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> cases[] = {
        {1.5f, 1.0f}, {-0.25f, 0.0f}, {0.3f, 0.3f}, {inf, 1.0f}, {-inf, 0.0f}, {nan, 0.0f}, {1e-40f, 1e-40f},
    };
    for (const auto& [in, stored] : cases) {
        EXPECT_EQ(dispatch(effSetChunk, 0, 4, const_cast<float*>(&in)), 0);
        EXPECT_EQ(effect->getParameter(effect, 0), stored) << in;
    }
    float minusZero = -0.0f;
    dispatch(effSetChunk, 0, 4, &minusZero);
    EXPECT_TRUE(std::signbit(effect->getParameter(effect, 0)));

    // Every value in range survives a save and restore bit for bit, bank or program.
    for (float value : {0.0f, 1.0f, 0.7f, 0.123456789f, 1e-30f, 0.99999994f}) {
        effect->setParameter(effect, 0, value);
        void* block = nullptr;
        ASSERT_EQ(dispatch(effGetChunk, 1, 0, &block), 4);
        effect->setParameter(effect, 0, 0.5f);
        dispatch(effSetChunk, 1, 4, block);
        EXPECT_EQ(effect->getParameter(effect, 0), value);
    }
}

TEST_F(PluginTest, ShortOrMissingChunksChangeNothing) {
    effect->setParameter(effect, 0, 0.625f);
    const unsigned char bytes[4] = {0, 0, 0x80, 0x3f};  // 1.0f
    for (VstIntPtr size : {0, 1, 2, 3, -4}) {
        EXPECT_EQ(dispatch(effSetChunk, 0, size, const_cast<unsigned char*>(bytes)), 0);
        EXPECT_EQ(effect->getParameter(effect, 0), 0.625f);
    }
    EXPECT_EQ(dispatch(effSetChunk, 0, 4, nullptr), 0);
    EXPECT_EQ(effect->getParameter(effect, 0), 0.625f);
    EXPECT_EQ(dispatch(effGetChunk, 0, 0, nullptr), 0);
}

TEST_F(PluginTest, EachChunkStaysReadableUntilTheNext) {
    void* previous = nullptr;
    for (int i = 0; i < 1000; ++i) {
        const float value = static_cast<float>(i) / 1000.0f;
        effect->setParameter(effect, 0, value);
        void* data = nullptr;
        ASSERT_EQ(dispatch(effGetChunk, i % 2, 0, &data), 4);
        float stored;
        std::memcpy(&stored, data, 4);
        ASSERT_EQ(stored, value);
        previous = data;
    }
    EXPECT_NE(previous, nullptr);
}

TEST_F(PluginTest, CanDo) {
    const std::pair<const char*, VstIntPtr> cases[] = {
        {"plugAsSend", 1},          {"plugAsChannelInsert", 1}, {"x2in2out", 1},
        {"PlugAsSend", -1},         {"plugAsSen", -1},          {"", -1},
        {"receiveVstTimeInfo", -1}, {"x1in2out", -1},           {"x2in1out", -1},
        {"receiveVstMidiEvent", -1}, {"plugAsSendx", -1},
    };
    for (const auto& [text, answer] : cases) {
        std::string copy = text;
        EXPECT_EQ(dispatch(effCanDo, 0, 0, copy.data()), answer) << text;
    }
    EXPECT_EQ(dispatch(effCanDo, 0, 0, nullptr), -1);
    char withTrailing[] = "x2in2out\0junk";
    EXPECT_EQ(dispatch(effCanDo, 0, 0, withTrailing), 1);
}

TEST_F(PluginTest, DryPassesAudioThroughBothPrecisions) {
    std::vector<float> inL{0.5f, -0.25f, 0.125f, 0.99f, -1.0f, 1e-3f};
    std::vector<float> inR{-0.5f, 0.75f, 1e-20f, -0.3f, 0.2f, 0.0625f};
    std::vector<float> outL(6, 9.0f), outR(6, 9.0f);
    float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    effect->processReplacing(effect, in, out, 6);
    EXPECT_EQ(outL, inL);
    EXPECT_EQ(outR, inR);

    std::vector<double> dL{0.5, -0.25, 0.1, 3.0}, dR{-0.5, 0.75, 0.2, -3.0};
    std::vector<double> oL(4), oR(4);
    double* din[2] = {dL.data(), dR.data()};
    double* dout[2] = {oL.data(), oR.data()};
    effect->processDoubleReplacing(effect, din, dout, 4);
    EXPECT_EQ(oL, dL);
    EXPECT_EQ(oR, dR);

    // The deprecated accumulating entry leaves the outputs alone.
    std::vector<float> untouched(6, 9.0f);
    float* out2[2] = {untouched.data(), untouched.data()};
    effect->process(effect, in, out2, 6);
    EXPECT_EQ(untouched, std::vector<float>(6, 9.0f));
}

TEST_F(PluginTest, FullWetRidesTheGain) {
    effect->setParameter(effect, 0, 1.0f);
    std::vector<double> inL{0.25, 0.5, 0.125, -0.25}, inR(4, 0.0);
    std::vector<double> outL(4), outR(4);
    double* in[2] = {inL.data(), inR.data()};
    double* out[2] = {outL.data(), outR.data()};
    effect->processDoubleReplacing(effect, in, out, 4);
    EXPECT_EQ(outL, (std::vector<double>{0.375, 1.0, 0.25, -0.5}));
    EXPECT_EQ(outR, std::vector<double>(4, 0.0));
}

TEST(EntryPoint, VersionZeroCreatesNothing) {
    ASSERT_NE(library().pluginMain(), nullptr) << library().error();
    hostCalls.clear();
    versionAnswer = 0;
    EXPECT_EQ(library().pluginMain()(recordingHost), nullptr);
    EXPECT_EQ(hostCalls.size(), 1u);
    versionAnswer = kVstVersion;
    EXPECT_EQ(library().pluginMain()(nullptr), nullptr);
}

TEST(EntryPoint, MainBehavesLikeVSTPluginMain) {
    ASSERT_NE(library().legacyMain(), nullptr);
    hostCalls.clear();
    versionAnswer = kVstVersion;
    AEffect* effect = library().legacyMain()(recordingHost);
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(hostCalls.size(), 1u);
    EXPECT_EQ(hostCalls[0].opcode, audioMasterVersion);
    EXPECT_EQ(effect->uniqueID, 0x62726d74);
    EXPECT_EQ(effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(hostCalls.size(), 1u);
}

TEST(EntryPoint, ManyInstancesAreIndependent) {
    hostCalls.clear();
    versionAnswer = kVstVersion;
    std::vector<AEffect*> effects;
    for (int i = 0; i < 16; ++i) {
        AEffect* e = library().pluginMain()(recordingHost);
        ASSERT_NE(e, nullptr);
        e->setParameter(e, 0, static_cast<float>(i) / 16.0f);
        effects.push_back(e);
    }
    EXPECT_EQ(hostCalls.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(effects[static_cast<std::size_t>(i)]->getParameter(effects[static_cast<std::size_t>(i)], 0),
                  static_cast<float>(i) / 16.0f);
    }
    for (AEffect* e : effects) {
        EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f), 1);
    }
}

}  // namespace
}  // namespace brimtone::test
