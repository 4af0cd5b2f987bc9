// Loads the built LV2 module and the VST 2.4 module with dlopen, as hosts
// do, and drives them side by side: the LV2 descriptor's calls on one hand,
// the AEffect record on the other. Shared by the LV2 host-level, real-time
// and memory tests.
#pragma once

#include <dlfcn.h>

#include <lv2/core/lv2.h>

#include <cstdint>
#include <functional>
#include <thread>

#include "plugin_loader.h"
#include "vst2/aeffect.h"

namespace brimtone::lv2test {

enum Port : std::uint32_t { kInLeft = 0, kInRight, kOutLeft, kOutRight, kDryWet, kPortCount };

// An empty feature list, as a host that offers no feature passes it.
inline const LV2_Feature* const kNoFeatures[] = {nullptr};

class Lv2Module {
public:
    explicit Lv2Module(int flags = RTLD_NOW | RTLD_LOCAL)
        : library(BRIMTONE_LV2_PLUGIN_PATH, flags),
          entry(library.symbol<LV2_Descriptor_Function>("lv2_descriptor")),
          descriptor(entry != nullptr ? entry(0) : nullptr) {}

    bool loaded() const { return descriptor != nullptr; }
    const char* error() const { return library.error().c_str(); }
    LV2_Descriptor_Function entryPoint() const { return entry; }
    const LV2_Descriptor& plugin() const { return *descriptor; }

    LV2_Handle instantiate(double rate = 48000.0, const LV2_Feature* const* features = kNoFeatures,
                           const char* bundle = BRIMTONE_LV2_BUNDLE_PATH) const {
        return descriptor->instantiate(descriptor, rate, bundle, features);
    }

private:
    test::PluginLibrary library;
    LV2_Descriptor_Function entry = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
};

inline VstIntPtr VSTCALLBACK quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

class Vst2Module {
public:
    explicit Vst2Module(int flags = RTLD_NOW | RTLD_LOCAL)
        : library(BRIMTONE_PLUGIN_PATH, flags), entry(library.symbol<VstPluginMainProc>("VSTPluginMain")) {}

    bool loaded() const { return entry != nullptr; }
    AEffect* create() const { return entry(quietHost); }
    static void close(AEffect* e) { e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f); }

private:
    test::PluginLibrary library;
    VstPluginMainProc entry = nullptr;
};

// Creating an instance seeds its noise generators from the creating thread's
// draw source, which starts afresh on every thread in each module. Running
// `f` on a new thread therefore gives its first instance the seeds a fresh
// host process gives it, in either format.
inline void onFreshThread(const std::function<void()>& f) {
    std::thread t(f);
    t.join();
}

}  // namespace brimtone::lv2test
