// The host side of LV2 (headers from Debian's lv2-dev): a module's
// descriptor loaded from its library, and the features a host offers: the
// URID map and unmap, and the options with the block length bounds and the
// sample rate.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "hostkit/library.h"

namespace brimtone::hostkit::lv2host {

// An empty feature list, as a host that offers no feature passes it.
inline const LV2_Feature* const kNoFeatures[] = {nullptr};

// A module's library and its first descriptor.
class DescriptorLibrary {
public:
    explicit DescriptorLibrary(const std::string& path, Binding binding = Binding::kNow);

    bool loaded() const { return descriptor != nullptr; }
    const std::string& error() const { return library.error(); }
    // Leaves the module loaded for the life of the process.
    void keepLoaded() { library.keepLoaded(); }
    LV2_Descriptor_Function entryPoint() const { return entry; }
    const LV2_Descriptor& plugin() const { return *descriptor; }

    LV2_Handle instantiate(double rate, const char* bundlePath,
                           const LV2_Feature* const* features = kNoFeatures) const {
        return descriptor->instantiate(descriptor, rate, bundlePath, features);
    }

private:
    ModuleLibrary library;
    LV2_Descriptor_Function entry = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
};

// URIs mapped to numbers from 1 on, the same number for the same URI for as
// long as the map lives; safe to call from any thread.
class UridMap {
public:
    UridMap();
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;

    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID id);

    LV2_URID_Map* mapFeature() { return &mapData; }
    LV2_URID_Unmap* unmapFeature() { return &unmapData; }

private:
    std::mutex mutex;
    std::unordered_map<std::string, LV2_URID> ids;
    std::vector<std::string> names;  // index + 1 is the URID; entries never move once mapped
    LV2_URID_Map mapData{};
    LV2_URID_Unmap unmapData{};
};

// The features one instance is given: urid map and unmap, options (the
// longest and shortest block, the sample rate) and the promise of bounded
// block lengths. The option values live here, where the plug-in may read
// them for as long as the instance lives.
class HostFeatures {
public:
    explicit HostFeatures(UridMap& map);
    HostFeatures(const HostFeatures&) = delete;
    HostFeatures& operator=(const HostFeatures&) = delete;

    // The option values the next instance is created with.
    void set(double sampleRate, std::int32_t maxBlockLength);
    const LV2_Feature* const* list() const { return features; }

    // The URIs of the features in list().
    static const std::vector<std::string>& uris();

private:
    UridMap& uridMap;
    std::int32_t maxBlock = 0;
    std::int32_t minBlock = 1;
    float rate = 0.0f;
    LV2_Options_Option options[4]{};
    LV2_Feature mapFeature{};
    LV2_Feature unmapFeature{};
    LV2_Feature optionsFeature{};
    LV2_Feature boundedFeature{};
    const LV2_Feature* features[5] = {&mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr};
};

}  // namespace brimtone::hostkit::lv2host
