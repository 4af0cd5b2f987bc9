// What one of our plug-ins announces about itself in every format. The
// values live in core/identity.cmake; the build writes them into
// core/identity.h as one PluginIdentity per plug-in.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace brimtone {

struct PluginIdentity {
    std::string_view name;         // every format's display name
    std::string_view product;      // VST 2.4 product string
    std::string_view description;  // CLAP description, LV2 comment
    // The VST 2.4 unique ID: four characters, the first in the most
    // significant byte.
    std::uint32_t vst2Id;
    // The VST3 processor class ID as four 32-bit words, in the order its
    // text form reads (the VST3 layer lays them out for the platform).
    std::array<std::uint32_t, 4> vst3ClassId;
    std::string_view vst3SubCategories;  // e.g. "Fx|Dynamics"
    const char* clapId;
    const char* const* clapFeatures;  // ends with a null entry
    const char* lv2Uri;
    std::string_view lv2Class;  // the full URI of the LV2 plug-in class
    // 0: renders each block as the host cuts it. Otherwise the plug-in
    // renders in fixed blocks of this many frames, which is also its latency
    // and its tail.
    std::uint32_t fixedBlock;
};

}  // namespace brimtone
