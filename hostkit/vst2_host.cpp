/*
 * Runs the host side of VST2: it finds a module's entry point, creates effects and answers their
 * callbacks. An effect created with a HostContext gets its answers from that context, and its
 * callbacks during audio calls are counted there. The link is a thread-local pointer while the
 * entry point runs, and the effect's resvd2 field afterwards.
 */
#include "hostkit/vst2_host.h"

#include <cstring>

#include "hostkit/audio_thread.h"

namespace brimtone::hostkit::vst2host {

namespace {

// Answers to audioMasterGetCurrentProcessLevel.
constexpr VstIntPtr kProcessLevelUser = 1;
constexpr VstIntPtr kProcessLevelRealtime = 2;
constexpr VstIntPtr kProcessLevelOffline = 4;

// The context of the instance the entry point is creating on this thread.
thread_local HostContext* tCreating = nullptr;

void copyHostString(void* destination, const std::string& source, std::size_t limit) {
    if (destination == nullptr) {
        return;
    }
    auto* out = static_cast<char*>(destination);
    std::strncpy(out, source.c_str(), limit);
    out[limit] = '\0';
}

// Callbacks can arrive from inside the entry point, with a null effect or one whose resvd2 is
// still zero; the thread-local context covers those. With neither set the result is null, and
// contextHost falls back to quietHost.
HostContext* contextOf(const AEffect* effect) {
    if (effect != nullptr && effect->resvd2 != 0) {
        return reinterpret_cast<HostContext*>(effect->resvd2);
    }
    return tCreating;
}

void countAudioCall(HostContext& context, VstInt32 opcode) {
    if (!insideAudioCall()) {
        return;
    }
    // Time queries have their own counter and never become the first recorded opcode.
    if (opcode == audioMasterGetTime) {
        context.audioTimeQueries.fetch_add(1);
        return;
    }
    // fetch_add returns the count before adding, so only the first counted call sees 0 and stores
    // its opcode.
    if (context.audioHostCalls.fetch_add(1) == 0) {
        context.firstAudioHostOpcode = opcode;
    }
}

}  // namespace

VstIntPtr VSTCALLBACK quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

VstIntPtr VSTCALLBACK contextHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt) {
    HostContext* context = contextOf(effect);
    if (context == nullptr) {
        return quietHost(effect, opcode, index, value, ptr, opt);
    }
    // Counting comes before the switch so that opcodes answered with 0 are included.
    countAudioCall(*context, opcode);
    switch (opcode) {
        case audioMasterVersion:
            return kVstVersion;
        case audioMasterGetSampleRate:
            return static_cast<VstIntPtr>(context->sampleRate);
        case audioMasterGetBlockSize:
            return context->blockSize;
        case audioMasterGetVendorString:
        case audioMasterGetProductString:
            copyHostString(ptr, context->hostName, kVstMaxVendorStrLen);
            return 1;
        case audioMasterGetVendorVersion:
            return 1000;
        case audioMasterGetLanguage:
            return 1;  // English
        case audioMasterGetCurrentProcessLevel:
            // Offline wins even inside an audio call.
            if (context->offline) {
                return kProcessLevelOffline;
            }
            return insideAudioCall() ? kProcessLevelRealtime : kProcessLevelUser;
        default:
            // No time information, no MIDI, no window: "don't know" or "no".
            return 0;
    }
}

Library::Library(const std::string& path, Binding binding)
    : library(path, binding),
      modernMain(library.symbol<VstPluginMainProc>("VSTPluginMain")),
      olderMain(library.symbol<VstPluginMainProc>("main")) {}

AEffect* Library::create(audioMasterCallback host) const {
    const VstPluginMainProc entry = entryPoint();
    return entry != nullptr ? entry(host) : nullptr;
}

// The context must outlive the effect, which keeps its bare address in resvd2.
AEffect* Library::create(HostContext& context) const {
    const VstPluginMainProc entry = entryPoint();
    if (entry == nullptr) {
        return nullptr;
    }
    tCreating = &context;
    AEffect* effect = entry(&contextHost);
    tCreating = nullptr;
    // Without the right magic number the result may not be a real AEffect, so nothing is written
    // into it, though it is still returned.
    if (effect != nullptr && effect->magic == kEffectMagic) {
        effect->resvd2 = reinterpret_cast<VstIntPtr>(&context);
    }
    return effect;
}

}  // namespace brimtone::hostkit::vst2host
