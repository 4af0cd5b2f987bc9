// The LV2 module and the VST 2.4 module, loaded with dlopen as hosts do
// (through the host kit) and driven side by side: the LV2 descriptor's calls
// on one hand, the AEffect record on the other. Shared by the LV2
// host-level, real-time and memory tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "hostkit/lv2_host.h"
#include "hostkit/vst2_host.h"

namespace brimtone::test {

enum Port : std::uint32_t { kInLeft = 0, kInRight, kOutLeft, kOutRight, kDryWet, kPortCount };

using hostkit::lv2host::kNoFeatures;

class Lv2Module {
public:
    explicit Lv2Module(hostkit::Binding binding = hostkit::Binding::kNow)
        : library(BRIMTONE_LV2_PLUGIN_PATH, binding) {}

    bool loaded() const { return library.loaded(); }
    const char* error() const { return library.error().c_str(); }
    LV2_Descriptor_Function entryPoint() const { return library.entryPoint(); }
    const LV2_Descriptor& plugin() const { return library.plugin(); }

    LV2_Handle instantiate(double rate = 48000.0, const LV2_Feature* const* features = kNoFeatures,
                           const char* bundle = BRIMTONE_LV2_BUNDLE_PATH) const {
        return library.instantiate(rate, bundle, features);
    }

private:
    hostkit::lv2host::DescriptorLibrary library;
};

class Vst2Module {
public:
    Vst2Module() : library(BRIMTONE_PLUGIN_PATH) {}

    bool loaded() const { return library.pluginMain() != nullptr; }
    AEffect* create() const { return library.create(); }
    static void close(AEffect* e) { hostkit::vst2host::close(e); }

private:
    hostkit::vst2host::Library library;
};

// Creating an instance seeds its noise generators from the creating thread's
// draw source, which starts afresh on every thread in each module. Running
// `f` on a new thread therefore gives its first instance the seeds a fresh
// host process gives it, in either format.
inline void onFreshThread(const std::function<void()>& f) {
    std::thread t(f);
    t.join();
}

}  // namespace brimtone::test
