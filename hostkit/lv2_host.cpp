/*
 * Loads an LV2 module's first descriptor and builds the feature list handed to instantiate.
 * UridMap numbers URIs under a mutex and exposes itself to plug-ins through C callbacks.
 * HostFeatures keeps a reference to that map, so the map must outlive it, and set() must run
 * before instantiation because the options array holds only zeros until then.
 */
#include "hostkit/lv2_host.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>

namespace brimtone::hostkit::lv2host {

// Members initialise in declaration order, each using the one before. A failed load makes symbol()
// return null, which leaves entry and descriptor null too.
DescriptorLibrary::DescriptorLibrary(const std::string& path, Binding binding)
    : library(path, binding),
      entry(library.symbol<LV2_Descriptor_Function>("lv2_descriptor")),
      descriptor(entry != nullptr ? entry(0) : nullptr) {}

UridMap::UridMap() {
    mapData.handle = this;
    // A captureless lambda converts to the plain function pointer the C struct needs; the handle
    // leads back to this object.
    mapData.map = [](LV2_URID_Map_Handle self, const char* uri) -> LV2_URID {
        return uri != nullptr ? static_cast<UridMap*>(self)->map(uri) : 0;
    };
    unmapData.handle = this;
    unmapData.unmap = [](LV2_URID_Unmap_Handle self, LV2_URID id) { return static_cast<UridMap*>(self)->unmap(id); };
}

LV2_URID UridMap::map(const char* uri) {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = ids.find(uri);
    if (found != ids.end()) {
        return found->second;
    }
    names.emplace_back(uri);
    // The size after appending is the id: the first URI gets 1, leaving 0 to mean unmapped.
    const auto id = static_cast<LV2_URID>(names.size());
    ids.emplace(names.back(), id);
    return id;
}

const char* UridMap::unmap(LV2_URID id) {
    const std::lock_guard<std::mutex> lock(mutex);
    return id >= 1 && id <= names.size() ? names[id - 1].c_str() : nullptr;
}

HostFeatures::HostFeatures(UridMap& map)
    : uridMap(map),
      mapFeature{LV2_URID__map, map.mapFeature()},
      unmapFeature{LV2_URID__unmap, map.unmapFeature()},
      optionsFeature{LV2_OPTIONS__options, options},
      boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr} {}

void HostFeatures::set(double sampleRate, std::int32_t maxBlockLength) {
    maxBlock = maxBlockLength;
    rate = static_cast<float>(sampleRate);
    const LV2_URID atomInt = uridMap.map(LV2_ATOM__Int);
    const LV2_URID atomFloat = uridMap.map(LV2_ATOM__Float);
    // Options hold addresses of members, so a later set() also changes what earlier instances read
    // through them.
    options[0] = {LV2_OPTIONS_INSTANCE, 0, uridMap.map(LV2_BUF_SIZE__maxBlockLength), sizeof maxBlock, atomInt, &maxBlock};
    options[1] = {LV2_OPTIONS_INSTANCE, 0, uridMap.map(LV2_BUF_SIZE__minBlockLength), sizeof minBlock, atomInt, &minBlock};
    options[2] = {LV2_OPTIONS_INSTANCE, 0, uridMap.map("http://lv2plug.in/ns/ext/parameters#sampleRate"),
                  sizeof rate, atomFloat, &rate};
    options[3] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
}

const std::vector<std::string>& HostFeatures::uris() {
    static const std::vector<std::string> kUris = {LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options,
                                                   LV2_BUF_SIZE__boundedBlockLength};
    return kUris;
}

}  // namespace brimtone::hostkit::lv2host
